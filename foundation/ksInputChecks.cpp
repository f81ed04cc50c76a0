#include "foundation/ksInputChecks.h"

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksStringFuncs.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

// "<source>: message", or the message with a capital when there is no source.
std::string Named(const std::string& source, std::string message) {
  if (!source.empty()) return source + ": " + message;
  message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  return message;
}

std::string ByteText(std::size_t offset) {
  return IntToStr(static_cast<int64_t>(offset) + 1);
}

} // namespace

std::size_t FindInvalidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned codePoint;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2, codePoint = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      length = 3, codePoint = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      length = 4, codePoint = c & 0x07;
    else
      return i;
    if (i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
      return i;
    i += length;
  }
  return std::string_view::npos;
}

bool IsValidUTF8(std::string_view text) {
  return FindInvalidUTF8(text) == std::string_view::npos;
}

bool ListEntryNumber(std::string_view text, int& number) {
  if (text.empty() || text.size() > 10 || text[0] < '1' || text[0] > '9') return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<int>::max()) return false;
  number = static_cast<int>(value);
  return true;
}

void CheckUTF8(std::string_view bytes, const std::string& source) {
  const std::size_t at = FindInvalidUTF8(bytes);
  if (at != std::string_view::npos)
    throw EInputFileError(Named(source, "invalid UTF-8 at byte " + ByteText(at)));
}

void RaiseXMLTooDeep(const std::string& source, std::size_t offset) {
  throw EInputFileError(
      Named(source, "elements nested deeper than " + IntToStr(MaxXMLDepth) + " at byte " + ByteText(offset)));
}

std::size_t FindBadCharacterReference(std::string_view text) {
  std::size_t i = 0;
  while ((i = text.find_first_of("<&", i)) != std::string_view::npos) {
    if (text[i] == '<') {
      // Markup whose text holds no references.
      std::string_view end;
      if (text.compare(i, 4, "<!--") == 0)
        end = "-->";
      else if (text.compare(i, 9, "<![CDATA[") == 0)
        end = "]]>";
      else if (text.compare(i, 2, "<?") == 0)
        end = "?>";
      if (end.empty()) {
        ++i;
        continue;
      }
      const std::size_t close = text.find(end, i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + end.size();
      continue;
    }
    if (text.compare(i, 2, "&#") != 0) {
      ++i;
      continue;
    }
    const bool hex = i + 2 < text.size() && text[i + 2] == 'x';
    std::size_t k = i + (hex ? 3 : 2);
    uint64_t codePoint = 0;
    bool digits = false;
    for (; k < text.size() && text[k] != ';'; ++k) {
      const char c = text[k];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        break;
      digits = true;
      // Past U+10FFFF is past it however many digits follow.
      if (codePoint <= 0x10FFFF) codePoint = codePoint * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (digits && k < text.size() && text[k] == ';' &&
        !IsXMLChar(static_cast<unsigned>(std::min<uint64_t>(codePoint, 0x110000))))
      return i;
    i = k;
  }
  return std::string_view::npos;
}

void RaiseBadCharacterReference(const std::string& source, std::string_view reference, std::size_t offset) {
  throw EInputFileError(Named(source, "character reference " + std::string(reference) +
                                          " to a character XML does not allow at byte " + ByteText(offset)));
}

std::size_t FindBadRawCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return i;
  }
  return std::string_view::npos;
}

void RaiseBadRawCharacter(const std::string& source, unsigned codePoint, std::size_t offset) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", codePoint);
  throw EInputFileError(Named(source, "character " + std::string(name) + " that XML does not allow at byte " +
                                          ByteText(offset)));
}

namespace {

// The code point of the character FindBadRawCharacter found at text[at].
unsigned RawCharacterAt(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  return c < 0x80 ? c : 0xFFFE + (static_cast<unsigned char>(text[at + 2]) & 1);
}

// One character of a text in UTF-16, UTF-32 or Latin-1: its code point and
// how many bytes it takes; not Valid for a lone surrogate, a code point past
// U+10FFFF or a unit cut short by the end.
struct TDecodedChar {
  unsigned CodePoint = 0;
  std::size_t Length = 0;
  bool Valid = true;
};

TDecodedChar DecodeCharAt(std::string_view bytes, std::size_t at, pugi::xml_encoding encoding) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  const std::size_t left = bytes.size() - at;
  switch (encoding) {
  case pugi::encoding_latin1:
    return {byte(at), 1, true};
  case pugi::encoding_utf16_le:
  case pugi::encoding_utf16_be: {
    const bool little = encoding == pugi::encoding_utf16_le;
    auto unit = [&](std::size_t i) {
      return little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
    };
    if (left < 2) return {0, left, false};
    const unsigned lead = unit(at);
    if (lead < 0xD800 || lead > 0xDFFF) return {lead, 2, true};
    if (lead >= 0xDC00 || left < 4) return {0, 2, false};
    const unsigned trail = unit(at + 2);
    if (trail < 0xDC00 || trail > 0xDFFF) return {0, 2, false};
    return {0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00), 4, true};
  }
  default: {
    if (left < 4) return {0, left, false};
    const bool little = encoding == pugi::encoding_utf32_le;
    const unsigned codePoint = little
                                   ? byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24
                                   : byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    return {codePoint, 4, codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF)};
  }
  }
}

std::size_t UTF8Length(unsigned codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// A document pugixml read from another encoding, as UTF-8 the way pugixml
// converts it (a byte order mark too, as U+FEFF), so that it is checked as a
// document read as UTF-8 is and its offsets are those of the parsed nodes.
class TConvertedText {
public:
  TConvertedText(std::string_view bytes, pugi::xml_encoding encoding, const std::string& source,
                 const std::function<std::size_t(std::size_t)>& fileByte)
      : FBytes(bytes), FEncoding(encoding) {
    FText.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
      const TDecodedChar c = DecodeCharAt(bytes, at, encoding);
      if (!c.Valid)
        throw EInputFileError(
            Named(source, std::string("invalid ") +
                              (encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be
                                   ? "UTF-16"
                                   : "UTF-32") +
                              " at byte " + ByteText(fileByte(at))));
      AppendUTF8Char(FText, c.CodePoint);
      at += c.Length;
    }
  }
  const std::string& Text() const { return FText; }
  // The offset in the bytes read of the character at offset in the text.
  std::size_t BytesOffset(std::size_t offset) const {
    std::size_t at = 0, converted = 0;
    while (at < FBytes.size()) {
      const TDecodedChar c = DecodeCharAt(FBytes, at, FEncoding);
      converted += UTF8Length(c.CodePoint);
      if (offset < converted) break;
      at += c.Length;
    }
    return at;
  }

private:
  std::string_view FBytes;
  pugi::xml_encoding FEncoding;
  std::string FText;
};

// Refuses a text in UTF-8 that holds a character XML does not allow, written
// as itself or as a reference, naming the first of either; fileByte gives
// the file's byte of an offset of the text.
void CheckXMLCharacters(std::string_view text, const std::string& source,
                        const std::function<std::size_t(std::size_t)>& fileByte) {
  const std::size_t raw = FindBadRawCharacter(text);
  const std::size_t bad = FindBadCharacterReference(text.substr(0, raw));
  if (bad != std::string_view::npos)
    RaiseBadCharacterReference(source, text.substr(bad, text.find(';', bad) + 1 - bad), fileByte(bad));
  if (raw != std::string_view::npos) RaiseBadRawCharacter(source, RawCharacterAt(text, raw), fileByte(raw));
}

} // namespace

pugi::xml_parse_result LoadXMLInput(pugi::xml_document& document, std::string_view bytes, unsigned options,
                                    pugi::xml_encoding encoding, const std::string& source,
                                    const TFileByteOf& fileByteOf) {
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size(), options, encoding);
  if (!parsed) return parsed;
  const std::function<std::size_t(std::size_t)> fileByte = [&](std::size_t offset) {
    return fileByteOf ? fileByteOf(offset) : offset;
  };
  // Offsets of the parsed nodes are those of the text pugixml parsed: the
  // bytes themselves, or the bytes converted to UTF-8.
  std::function<std::size_t(std::size_t)> nodeByte = fileByte;
  std::unique_ptr<TConvertedText> converted;
  if (parsed.encoding == pugi::encoding_utf8) {
    const std::size_t invalid = FindInvalidUTF8(bytes);
    if (invalid != std::string_view::npos)
      throw EInputFileError(Named(source, "invalid UTF-8 at byte " + ByteText(fileByte(invalid))));
    CheckXMLCharacters(bytes, source, fileByte);
  } else {
    converted = std::make_unique<TConvertedText>(bytes, parsed.encoding, source, fileByte);
    nodeByte = [&](std::size_t offset) { return fileByte(converted->BytesOffset(offset)); };
    CheckXMLCharacters(converted->Text(), source, nodeByte);
  }
  // One walk in document order, without recursion.
  int depth = 0;
  pugi::xml_node node = document.first_child();
  while (node) {
    if (node.type() == pugi::node_element && depth + 1 > MaxXMLDepth) {
      // The offset is the name's; the tag starts one byte before it.
      const std::ptrdiff_t offset = node.offset_debug();
      RaiseXMLTooDeep(source, nodeByte(offset < 1 ? 0 : static_cast<std::size_t>(offset - 1)));
    }
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == document) node = pugi::xml_node();
    }
    if (node) node = node.next_sibling();
  }
  return parsed;
}
