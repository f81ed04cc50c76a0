#include "foundation/KsXMLUtilities.h"

#include "foundation/ksFormatUtils.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"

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
  return attr ? std::string(attr.value()) : defaultValue;
}

int GetXMLAttrInt(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  int64_t value = 0;
  if (!attr || !TryStrToInt(attr.value(), value)) return 0;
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
  return attr ? YesNoToBool(attr.value()) : defaultValue;
}

TDateTime GetXMLAttrDateTime(const std::string& name, pugi::xml_node node, bool& found) {
  pugi::xml_attribute attr = Attr(name, node, found);
  if (!attr) return NoDate;
  try {
    const std::string text = attr.value();
    TDateTime value = ISOToDateTime(text);
    if (value.Val != NoDate.Val || text == NoDateISOText) return value;
    return TryStrToDateTime(text, value) ? value : NoDate;
  } catch (const std::exception&) {
    return NoDate;
  }
}

std::string GetXMLChildText(const std::string& name, pugi::xml_node node) {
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
    pugi::xml_attribute attr = child.attribute(attrName.c_str());
    if (attr && attrValue == attr.value()) return child;
  }
  return {};
}

pugi::xml_node AddXMLTextElement(pugi::xml_node parent, const std::string& name, const std::string& text) {
  pugi::xml_node element = parent.append_child(name.c_str());
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
  return element;
}

std::vector<pugi::xml_node> XMLElementsBySequence(pugi::xml_node list, const char* name, int count) {
  std::map<int, pugi::xml_node> bySequence;
  const std::string_view wanted = name;
  list.find_node([&](pugi::xml_node node) {
    int sequence = 0;
    if (node.type() == pugi::node_element && wanted == node.name() &&
        ListEntryNumber(Trim(node.attribute("Sequence").value()), sequence) && sequence <= count)
      bySequence.emplace(sequence, node);
    return false;
  });
  std::vector<pugi::xml_node> elements;
  elements.reserve(bySequence.size());
  for (const auto& entry : bySequence)
    elements.push_back(entry.second);
  return elements;
}

void AppendXMLEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      if (static_cast<unsigned char>(c) < 32) {
        out += "&#";
        out += std::to_string(static_cast<unsigned char>(c));
        out += ';';
      } else {
        out += c;
      }
    }
  }
}

std::string XMLEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendXMLEscaped(out, text);
  return out;
}
