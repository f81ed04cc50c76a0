#pragma once
// Checks that every reader of a file from outside (query, dataset, help,
// script, repository and grid files, INI files) applies before it trusts the
// bytes: the text is valid UTF-8, and an XML document nests no deeper than a
// fixed bound, so that no walk of it can run out of stack.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "foundation/ksSysUtils.h"

// The deepest element nesting an XML file may have (the document element is
// at depth 1). The system's own files stay well below it.
inline constexpr int MaxXMLDepth = 256;

// A file that breaks one of the bounds. The message names the file and the
// byte position (from 1).
class EInputFileError : public Exception {
public:
  using Exception::Exception;
};

// Offset (from 0) of the first byte that is not part of a valid UTF-8
// sequence (overlong forms, surrogates and code points past U+10FFFF are
// invalid); npos when the whole text is valid.
std::size_t FindInvalidUTF8(std::string_view text);
bool IsValidUTF8(std::string_view text);

// The number of a list entry (a Sequence, a numbered section or element
// name) when the text is a positive int written as IntToStr writes it: no
// sign, no leading zeros, no blanks. Lists are read by the entries present,
// never by counting up to a Count from the file.
bool ListEntryNumber(std::string_view text, int& number);

// Raises EInputFileError "<source>: invalid UTF-8 at byte N".
void CheckUTF8(std::string_view bytes, const std::string& source);
// Raises EInputFileError "<source>: elements nested deeper than 256 at byte N".
[[noreturn]] void RaiseXMLTooDeep(const std::string& source, std::size_t offset);

// Offset (from 0) of the first character reference ("&#...;" outside
// comments, CDATA sections and processing instructions) of an XML text in
// UTF-8 that names a character XML does not allow (a surrogate, a control
// character other than tab, LF and CR, U+FFFE, U+FFFF, or past U+10FFFF);
// npos when there is none.
std::size_t FindBadCharacterReference(std::string_view text);
// Raises EInputFileError "<source>: character reference &#...; to a
// character XML does not allow at byte N".
[[noreturn]] void RaiseBadCharacterReference(const std::string& source, std::string_view reference,
                                             std::size_t offset);

// Offset (from 0) of the first character of a UTF-8 text that XML does not
// allow written as itself (a control character other than tab, LF and CR,
// U+FFFE or U+FFFF), wherever it stands; npos when there is none.
std::size_t FindBadRawCharacter(std::string_view text);
// Raises EInputFileError "<source>: character U+XXXX that XML does not
// allow at byte N".
[[noreturn]] void RaiseBadRawCharacter(const std::string& source, unsigned codePoint, std::size_t offset);

// The offset (from 0) in the file of a byte of the text handed to
// LoadXMLInput (offset from 0 too), for a reader that hands over one piece
// of a file or a file it converted as it read: the byte a refusal names is
// the file's.
using TFileByteOf = std::function<std::size_t(std::size_t textOffset)>;

// Parses bytes into document (pugixml's parser keeps its own stack, so any
// depth parses). A document that parses is then checked: valid UTF-8 when it
// was read as UTF-8, valid UTF-16 or UTF-32 when read as such, no character
// XML does not allow, written as itself or as a character reference,
// anywhere in the document (comments and processing instructions too,
// whatever its encoding), and no deeper than MaxXMLDepth; EInputFileError
// otherwise (pugixml itself would take such a character into the text). The
// byte a refusal names is that of bytes as given (not of the text converted
// from another encoding), or, with fileByteOf, the file's. A failed parse is
// returned for the caller to report in its own words.
pugi::xml_parse_result LoadXMLInput(pugi::xml_document& document, std::string_view bytes, unsigned options,
                                    pugi::xml_encoding encoding, const std::string& source,
                                    const TFileByteOf& fileByteOf = nullptr);
