#pragma once
// Typed reading and writing of attributes and child elements on pugixml's
// document model. Attributes are looked up by their exact name. "found" is an
// in-out flag: a routine clears it when the attribute is missing and otherwise
// leaves it as the caller set it, so one flag can watch several reads.
//
// pugixml neither reads document type definitions nor resolves external
// entities, so no document read through it can pull in another file.

#include "foundation/ksSysUtils.h"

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

// Text made safe inside XML or HTML element content and double-quoted
// attributes: "&", "<", ">" and '"' become entities, and every control
// character (tab, CR and LF included, so they read back unchanged in an
// attribute) a character reference.
void AppendXMLEscaped(std::string& out, std::string_view text);
std::string XMLEscaped(std::string_view text);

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
