/*
 * Reads typed values out of pugixml nodes and makes arbitrary text fit for XML. The readers lean
 * on pugixml's empty handles: a missing node or attribute yields an empty value instead of an
 * error, so look-ups chain without tests in between. On the writing side NextChar decodes one
 * character at a time, IsXMLChar judges it, and the escaping and cleaning routines append the
 * character or its replacement. SaveXMLDocument applies the same cleaning to a whole tree just
 * before writing it.
 */
#include "foundation/KsXMLUtilities.h"

#include "foundation/ksFormatUtils.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace {

// The attribute, clearing found when it is missing.
pugi::xml_attribute Attr(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = node.attribute(name.c_str());
  if (!attr) found = false;
  return attr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::string HTTPDecode(const std::string& s) {
  std::string result;
  result.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      result += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". The result is a raw byte, so a UTF-8 character arrives
      // as several codes in a row.
      result += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      result += s[i];
    }
  }
  return result;
}

std::string GetXMLAttr(const std::string& name, pugi::xml_node node, bool& found) {
  return Attr(name, node, found).value();
}

std::string GetXMLAttrDef(const std::string& name, pugi::xml_node node, const std::string& defaultValue) {
  pugi::xml_attribute attr = node.attribute(name.c_str());
  // An attribute that is present but empty gives the empty text, not the default.
  return attr ? std::string(attr.value()) : defaultValue;
}

int GetXMLAttrInt(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  int64_t value = 0;
  // Text that is no integer also gives 0 but leaves found alone, so found tells of a missing
  // attribute and not of a bad value.
  if (!attr || !TryStrToInt(attr.value(), value)) return 0;
  // Without this test the cast would cut a 64-bit value down to some unrelated int; 3000000000
  // gives 0 instead.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

double GetXMLAttrFloat(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  double value = 0;
  if (!attr || !TryStrToFloat(attr.value(), value)) return 0;
  return value;
}

bool GetXMLAttrBool(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  return attr && SameText(attr.value(), "true");
}

bool GetXMLAttrIsTrue(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  return attr && SameText(attr.value(), "TRUE");
}

bool GetXMLAttrYN(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  return attr && YesNoToBool(attr.value());
}

bool GetXMLAttrYNDef(const std::string& name, pugi::xml_node node, bool defaultValue) {
  pugi::xml_attribute attr = node.attribute(name.c_str());
  // The default stands in for a missing attribute only; a present one that does not read as yes
  // gives false.
  return attr ? YesNoToBool(attr.value()) : defaultValue;
}

TDateTime GetXMLAttrDateTime(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  if (!attr) return NoDate;
  try {
    const std::string text = attr.value();
    TDateTime value = ISOToDateTime(text);
    // NoDate from the ISO reading can mean unreadable text or the no-date text itself. The
    // comparison with NoDateISOText tells them apart, so the locale's form is tried for the first
    // case only.
    if (value.Val != NoDate.Val || text == NoDateISOText) return value;
    return TryStrToDateTime(text, value) ? value : NoDate;
  } catch (const std::exception&) {
    return NoDate;
  }
}

std::string GetXMLChildText(const std::string& name, pugi::xml_node node) {
  // A missing child gives an empty node whose type is neither kind of text, so it ends in the
  // empty result too. Text after a nested element is not read: "<a>x<b/>y</a>" gives "x".
  pugi::xml_node text = node.child(name.c_str()).first_child();
  if (text.type() != pugi::node_pcdata && text.type() != pugi::node_cdata) return {};
  return text.value();
}

std::string GetXMLChildTextDecoded(const std::string& name, pugi::xml_node node) {
  return HTTPDecode(GetXMLChildText(name, node));
}

bool GetXMLChildIsTrue(const std::string& name, pugi::xml_node node) {
  return SameText(GetXMLChildText(name, node), "TRUE");
}

pugi::xml_node FindXMLChildByAttr(pugi::xml_node node, const std::string& elementName,
                                  const std::string& attrName, const std::string& attrValue) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (elementName != "*" && elementName != child.name()) continue;
    // A child without the attribute does not match, even when attrValue is empty.
    pugi::xml_attribute attr = child.attribute(attrName.c_str());
    if (attr && attrValue == attr.value()) return child;
  }
  return {};
}

pugi::xml_node AddXMLTextElement(pugi::xml_node parent, const std::string& name, const std::string& text) {
  pugi::xml_node element = parent.append_child(name.c_str());
  // The text is stored unescaped, since pugixml escapes it on saving; escaping it here would turn
  // "&" into "&amp;amp;" in the file.
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
  return element;
}

std::vector<pugi::xml_node> XMLElementsBySequence(pugi::xml_node list, const char* name, int count) {
  // The map sorts by sequence number, and emplace leaves an existing entry alone, which keeps the
  // first element of a repeated number.
  std::map<int, pugi::xml_node> bySequence;
  const std::string_view wanted = name;
  list.find_node([&](pugi::xml_node node) {
    int sequence = 0;
    if (node.type() == pugi::node_element && wanted == node.name() &&
        ListEntryNumber(Trim(node.attribute("Sequence").value()), sequence) && sequence <= count)
      bySequence.emplace(sequence, node);
    // A true result would end find_node's walk at this node; false carries it on through the rest
    // of the list.
    return false;
  });
  std::vector<pugi::xml_node> elements;
  elements.reserve(bySequence.size());
  for (const auto& entry : bySequence)
    elements.push_back(entry.second);
  return elements;
}

bool IsXMLChar(unsigned codePoint) {
  if (codePoint < 0x20) return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD;
  if (codePoint <= 0xD7FF) return true;
  if (codePoint < 0xE000) return false;
  if (codePoint <= 0xFFFD) return true;
  return codePoint >= 0x10000 && codePoint <= 0x10FFFF;
}

namespace {

constexpr unsigned ReplacementChar = 0xFFFD;

// The character at text[i] and its length in bytes: a valid UTF-8 sequence,
// or else the one byte read as Latin-1.
unsigned NextChar(std::string_view text, std::size_t i, std::size_t& length) {
  const unsigned char first = static_cast<unsigned char>(text[i]);
  length = 1;
  if (first < 0x80) return first;
  // Four bytes are the longest UTF-8 sequence. The window can also cut into the next character, so
  // a fault counts only when it lies inside this sequence: in C3 A9 E2 82 the unfinished E2 at
  // position 2 does not spoil the two-byte character before it.
  const std::size_t at = FindInvalidUTF8(text.substr(i, std::min<std::size_t>(4, text.size() - i)));
  const std::size_t sequence = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  if (at == 0 || (at != std::string_view::npos && at < sequence)) return first;
  // The lead byte gives its low bits and each following byte six more: C3 A9 gives 3, then 3 * 64
  // + 41 = 233.
  unsigned codePoint = sequence == 2 ? first & 0x1F : sequence == 3 ? first & 0x0F : first & 0x07;
  for (std::size_t k = 1; k < sequence; ++k)
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  length = sequence;
  return codePoint;
}

void AppendReference(std::string& out, unsigned codePoint, TXMLEscapeForm form) {
  char buffer[16];
  // A tab becomes "&#009;" in the Referenced form and "&#9;" in the Plain one. Even a ten-digit
  // number fits the buffer with its ending zero.
  std::snprintf(buffer, sizeof buffer, form == TXMLEscapeForm::Referenced ? "&#%03u;" : "&#%u;", codePoint);
  out += buffer;
}

// True when the text needs none of XMLCharsOnly's replacements.
bool AllXMLChars(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII needs no decoding, which keeps the check quick for ordinary text.
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    const unsigned codePoint = NextChar(text, i, length);
    // A lone byte from 0x80 up is an allowed character once read as Latin-1, but it still has to
    // be rewritten as UTF-8, so the text does not pass.
    if (!IsXMLChar(codePoint) || (length == 1 && c >= 0x80)) return false;
    i += length;
  }
  return true;
}

} // namespace

void AppendXMLEscaped(std::string& out, std::string_view text, TXMLEscapeForm form) {
  const bool referenced = form == TXMLEscapeForm::Referenced;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    unsigned codePoint = NextChar(text, i, length);
    // Moved on before the switch, because its cases go straight to the next round with continue.
    i += length;
    // Replaced first, so that no reference to a forbidden character can be written; in the
    // Referenced form the replacement itself comes out as "&#65533;".
    if (!IsXMLChar(codePoint)) codePoint = ReplacementChar;
    switch (codePoint) {
    case '&':
      out += "&amp;";
      continue;
    case '<':
      out += "&lt;";
      continue;
    case '>':
      out += "&gt;";
      continue;
    case '"':
      out += "&quot;";
      continue;
    case '\'':
      out += referenced ? "&apos;" : "'";
      continue;
    default:
      break;
    }
    // Of the characters below 0x20 only 9, 10 and 13 get this far, so the limits 20 and 0x20 pick
    // the same ones. The forms differ from 127 up, which Plain writes as UTF-8.
    if (referenced ? (codePoint < 20 || codePoint >= 127) : codePoint < 0x20)
      AppendReference(out, codePoint, form);
    else
      AppendUTF8Char(out, codePoint);
  }
}

std::string XMLEscaped(std::string_view text, TXMLEscapeForm form) {
  std::string out;
  out.reserve(text.size());
  AppendXMLEscaped(out, text, form);
  return out;
}

std::string XMLCharsOnly(std::string_view text) {
  if (AllXMLChars(text)) return std::string(text);
  std::string out;
  // The text can grow: a lone byte E9 becomes the two bytes C3 A9, and a control character the
  // three bytes of U+FFFD. The 8 is only a head start; the string grows further when needed.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const unsigned codePoint = NextChar(text, i, length);
    i += length;
    AppendUTF8Char(out, IsXMLChar(codePoint) ? codePoint : ReplacementChar);
  }
  return out;
}

void SaveXMLDocument(pugi::xml_document& document, std::ostream& out) {
  // One walk in document order, without recursion.
  pugi::xml_node node = document.first_child();
  // The replacements are made in the caller's document, which stays changed after the save.
  while (node) {
    // The test spares a copy for the usual name that needs no change. Nodes such as texts have no
    // name and are passed over.
    if (*node.name() && !AllXMLChars(node.name())) node.set_name(XMLCharsOnly(node.name()).c_str());
    if (*node.value() && !AllXMLChars(node.value())) node.set_value(XMLCharsOnly(node.value()).c_str());
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
      if (!AllXMLChars(attribute.name())) attribute.set_name(XMLCharsOnly(attribute.name()).c_str());
      if (!AllXMLChars(attribute.value())) attribute.set_value(XMLCharsOnly(attribute.value()).c_str());
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    // With no children left, climb to the nearest node that has a next sibling. In
    // "<a><b/><c/></a>" the walk goes a, b, c, then up through a to the document, where it ends.
    while (node && !node.next_sibling()) {
      node = node.parent();
      // The document is the top of the tree; the empty node ends both loops.
      if (node == document) node = pugi::xml_node();
    }
    if (node) node = node.next_sibling();
  }
  document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
}
