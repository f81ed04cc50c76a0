#pragma once
// Typed reading and writing of attributes and child elements on pugixml's
// document model. Attributes are looked up by their exact name. "found" is an
// in-out flag: a routine clears it when the attribute is missing and otherwise
// leaves it as the caller set it, so one flag can watch several reads.
//
// pugixml neither reads document type definitions nor resolves external
// entities, so no document read through it can pull in another file.

#include "foundation/ksSysUtils.h"

#include <ostream>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

std::string GetXMLAttr(const std::string& name, pugi::xml_node node, bool& found);
std::string GetXMLAttrDef(const std::string& name, pugi::xml_node node, const std::string& defaultValue);
// 0 when missing or not an integer.
int GetXMLAttrInt(const std::string& name, pugi::xml_node node, bool& found);
// The locale's decimal separator; 0 when missing or not a number.
double GetXMLAttrFloat(const std::string& name, pugi::xml_node node, bool& found);
// True when the attribute is "true" ignoring case; false when missing.
bool GetXMLAttrBool(const std::string& name, pugi::xml_node node, bool& found);
bool GetXMLAttrIsTrue(const std::string& name, pugi::xml_node node, bool& found);
// True when the attribute begins with a capital "Y"; false when missing.
bool GetXMLAttrYN(const std::string& name, pugi::xml_node node, bool& found);
bool GetXMLAttrYNDef(const std::string& name, pugi::xml_node node, bool defaultValue);
// NoDate when missing; the ISO form, and failing that (unless the text is the
// no-date text) the locale's date-time form; NoDate when neither reads.
TDateTime GetXMLAttrDateTime(const std::string& name, pugi::xml_node node, bool& found);

// The maker's web address: the root of the namespaces and schema locations
// written into the system's XML files (query, help, repository, dataset files).
inline constexpr const char* MakerWebAddress = "http://www.vexaquorin.org";

// A text decoded as an HTTP form value: "+" is a blank and "%xx" the
// character of that hex code (a "%" without two hex digits stays as it is).
std::string HTTPDecode(const std::string& s);

// True for a character XML 1.0 allows in a document: tab, LF, CR, U+0020 to
// U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF. Surrogates, the other
// control characters, U+FFFE and U+FFFF are not allowed, not even as a
// character reference.
bool IsXMLChar(unsigned codePoint);

// How AppendXMLEscaped writes the characters it keeps.
enum class TXMLEscapeForm {
  // "&", "<", ">" and '"' become entities; tab, CR and LF character
  // references (so they read back unchanged in an attribute); the rest as it is.
  Plain,
  // The dataset files' form: "'" becomes an entity too, and every character
  // below 20 and from 127 up a character reference of three or more decimal
  // digits ("&#009;", "&#233;").
  Referenced,
};

// Text made safe inside XML or HTML element content and double-quoted
// attributes, in either form. Whatever the text holds, what is written is
// well-formed: a byte that is not part of valid UTF-8 is taken as the
// Latin-1 character of its value, and a character XML does not allow
// (IsXMLChar) becomes U+FFFD, the replacement character.
void AppendXMLEscaped(std::string& out, std::string_view text, TXMLEscapeForm form = TXMLEscapeForm::Plain);
std::string XMLEscaped(std::string_view text, TXMLEscapeForm form = TXMLEscapeForm::Plain);
// The text with those same replacements and nothing escaped: for values set
// into a document that a writer escapes itself.
std::string XMLCharsOnly(std::string_view text);
// Saves a document (tab indents, UTF-8) after replacing, as XMLCharsOnly
// does, what no XML reader would accept in its names, values and texts.
void SaveXMLDocument(pugi::xml_document& document, std::ostream& out);

// The text of the first child element name when that element's first child is
// text; empty otherwise.
std::string GetXMLChildText(const std::string& name, pugi::xml_node node);
// GetXMLChildText decoded as an HTTP form value: "+" is a blank and "%xx" the
// character of that hex code (a "%" without two hex digits stays as it is).
std::string GetXMLChildTextDecoded(const std::string& name, pugi::xml_node node);
// True when the child element's text is "TRUE" ignoring case.
bool GetXMLChildIsTrue(const std::string& name, pugi::xml_node node);
// The first child element of node named elementName ("*" for any) whose
// attribute attrName has exactly the value attrValue; an empty node when none.
pugi::xml_node FindXMLChildByAttr(pugi::xml_node node, const std::string& elementName,
                                  const std::string& attrName, const std::string& attrValue);
// The elements named name below list (at any depth) whose Sequence attribute,
// trimmed, is one of 1 to count, in the order of their sequence; of several
// with one sequence the first in document order. One walk of the list: a
// count far larger than the elements present costs nothing.
std::vector<pugi::xml_node> XMLElementsBySequence(pugi::xml_node list, const char* name, int count);
// Appends to parent a new element name holding one text node with text, and
// returns it.
pugi::xml_node AddXMLTextElement(pugi::xml_node parent, const std::string& name, const std::string& text);
