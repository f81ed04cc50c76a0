#include "foundation/ksInputChecks.h"

#include "foundation/ksStringFuncs.h"

#include <cctype>
#include <limits>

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

pugi::xml_parse_result LoadXMLInput(pugi::xml_document& document, std::string_view bytes, unsigned options,
                                    pugi::xml_encoding encoding, const std::string& source) {
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size(), options, encoding);
  if (!parsed) return parsed;
  if (parsed.encoding == pugi::encoding_utf8) CheckUTF8(bytes, source);
  // One walk in document order, without recursion.
  int depth = 0;
  pugi::xml_node node = document.first_child();
  while (node) {
    if (node.type() == pugi::node_element && depth + 1 > MaxXMLDepth) {
      // The offset is the name's; the tag starts one byte before it.
      const std::ptrdiff_t offset = node.offset_debug();
      RaiseXMLTooDeep(source, offset < 1 ? 0 : static_cast<std::size_t>(offset - 1));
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
