/*
 * Turns the XML text of a client-dataset packet into the fields and rows of a TClientDataSet. The
 * file loader reads the whole file and hands its text to the text loader, which builds the field
 * definitions from the metadata, creates the data set, then converts each row's attributes by
 * field type and appends the row. Rows are matched to fields through ClientDataSetAttrName, so the
 * encoded name has to agree with the names used in the XML. Failures leave as exceptions, which
 * gain the field name and then the file name on their way out.
 */
#include "hostdb/ksClientDataSetXML.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <unordered_map>
#include <vector>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksSysUtils.h"

namespace {

// The type must match exactly, while the subtype goes through SameText. An unlisted type becomes
// ftUnknown, whose values ReadValue keeps as plain text.
TFieldType FieldTypeOf(const std::string& type, const std::string& subType) {
  if (type == "string") return ftString;
  if (type == "i2") return ftSmallint;
  if (type == "i4") return SameText(subType, "Autoinc") ? ftAutoInc : ftInteger;
  if (type == "i8") return ftLargeint;
  if (type == "boolean") return ftBoolean;
  if (type == "r8") return SameText(subType, "Money") ? ftCurrency : ftFloat;
  if (type == "date") return ftDate;
  if (type == "time") return ftTime;
  if (type == "datetime") return ftDateTime;
  if (type == "bin.hex") return SameText(subType, "Text") ? ftMemo : ftBlob;
  return ftUnknown;
}

// False for empty text too, so a caller need not test for it.
bool Digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int Number(std::string_view s, std::size_t at, std::size_t count) {
  return static_cast<int>(StrToInt(s.substr(at, count)));
}

// "yyyymmdd"
TDateTime PackedDate(std::string_view s) {
  if (s.size() != 8 || !Digits(s)) throw Exception("'" + std::string(s) + "' is not a date");
  return EncodeDate(Number(s, 0, 4), Number(s, 4, 2), Number(s, 6, 2));
}

// "hhnnss", or "hh:nn:ss" with the milliseconds after it ("hh:nn:sszzz").
TDateTime PackedTime(std::string_view s) {
  // "143005" gives 14:30:05 with no milliseconds.
  if (s.size() == 6 && Digits(s)) return EncodeTime(Number(s, 0, 2), Number(s, 2, 2), Number(s, 4, 2), 0);
  // The length is tested first, which keeps s[2] and s[5] within the text. In "14:30:05250" the
  // seconds are at 6 and the milliseconds, 250, at 8, with no separator between them.
  if ((s.size() == 8 || s.size() == 11) && s[2] == ':' && s[5] == ':' && Digits(s.substr(0, 2)) &&
      Digits(s.substr(3, 2)) && Digits(s.substr(6))) {
    int msec = s.size() == 11 ? Number(s, 8, 3) : 0;
    return EncodeTime(Number(s, 0, 2), Number(s, 3, 2), Number(s, 6, 2), msec);
  }
  throw Exception("'" + std::string(s) + "' is not a time");
}

Variant ReadValue(TFieldType type, const std::string& text) {
  // An empty attribute reads as null for every type, strings included, just as a missing one does.
  if (text.empty()) return Variant::Null();
  switch (type) {
  case ftSmallint:
  case ftInteger:
  case ftAutoInc:
  case ftLargeint:
    return Variant(static_cast<long long>(StrToInt(text)));
  case ftBoolean:
    if (SameText(text, "TRUE")) return Variant(true);
    if (SameText(text, "FALSE")) return Variant(false);
    throw Exception("'" + text + "' is not a boolean");
  case ftFloat:
    return Variant(StrToFloat(text));
  case ftCurrency:
    return Variant(StrToCurr(text));
  case ftDate:
    return Variant(PackedDate(text));
  case ftTime:
    return Variant(PackedTime(text));
  case ftDateTime: {
    std::size_t t = text.find('T');
    if (t == std::string::npos && text.size() == 8) return Variant(PackedDate(text));
    // "20250331T14:30:05" splits at the T, position 8. With nothing after the T, substr(9) is
    // empty and PackedTime throws.
    if (t == 8) return Variant(ComposeDateTime(PackedDate(text.substr(0, 8)), PackedTime(text.substr(9))));
    return Variant(StrToDateTime(text));
  }
  case ftBlob:
    return Variant::FromBytes(text);
  default:
    return Variant(text);
  }
}

std::string HexCode(unsigned char c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
  return buffer;
}

} // namespace

// Works byte by byte: bytes from 0x80 up pass unchanged, so UTF-8 letters stay whole. A digit, "-"
// or "." is encoded only in first place: "1st no" becomes "_x0031_st_x0020_no".
std::string ClientDataSetAttrName(std::string_view fieldName) {
  std::string name;
  for (std::size_t i = 0; i < fieldName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(fieldName[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    bool allowed = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
    // An underscore before "x" is encoded, so a field name that already contains such a sequence
    // can't be mistaken for an encoded character: "a_x" becomes "a_x005F_x".
    if (c == '_' && i + 1 < fieldName.size() && fieldName[i + 1] == 'x') allowed = false;
    name += allowed ? std::string(1, static_cast<char>(c)) : HexCode(c);
  }
  return name;
}

void LoadClientDataSetFromXML(TClientDataSet& dataSet, std::string_view xml) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = LoadXMLInput(document, xml, pugi::parse_default, pugi::encoding_utf8, "");
  if (!parsed)
    throw Exception(std::string(parsed.description()) + " at offset " +
                    IntToStr(static_cast<int64_t>(parsed.offset)));
  pugi::xml_node packet = document.child("DATAPACKET");
  if (!packet) throw Exception("No DATAPACKET element");

  TFieldDefs defs;
  for (pugi::xml_node field : packet.child("METADATA").child("FIELDS").children("FIELD")) {
    TFieldDef def;
    def.Name = field.attribute("attrname").value();
    def.DataType = FieldTypeOf(field.attribute("fieldtype").value(), field.attribute("SUBTYPE").value());
    if (def.DataType == ftString)
      def.Size = static_cast<int>(StrToIntDef(field.attribute("WIDTH").value(), 0));
    def.Required = SameText(field.attribute("required").value(), "true");
    def.ReadOnly = SameText(field.attribute("readonly").value(), "true");
    defs.push_back(std::move(def));
  }

  // The data set is first touched here, so bad XML or a missing DATAPACKET leaves it as it was. A
  // bad value further down throws with the earlier rows already appended.
  dataSet.Close();
  dataSet.SetFieldDefs(defs);
  dataSet.CreateDataSet();
  // A row's cell of a field is its first attribute of the field's attribute
  // name. The names are made once; each row's attributes are read in one
  // pass, whatever the number of fields.
  struct TAttrColumns {
    std::vector<std::size_t> Columns; // the fields of that attribute name
    // Row numbers start at 1, so 0 means not seen yet and nothing needs resetting between rows.
    std::size_t SeenInRow = 0;        // 1 + the row where its first attribute was taken
  };
  std::unordered_map<std::string, TAttrColumns> byAttrName;
  byAttrName.reserve(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i)
    byAttrName[ClientDataSetAttrName(defs[i].Name)].Columns.push_back(i);
  // Pointers into the document's own text, valid while it lives; null marks a field without an
  // attribute in this row.
  std::vector<const char*> cells(defs.size());
  std::size_t rowNumber = 0;
  for (pugi::xml_node row : packet.child("ROWDATA").children("ROW")) {
    ++rowNumber;
    std::fill(cells.begin(), cells.end(), nullptr);
    for (pugi::xml_attribute attribute : row.attributes()) {
      const auto found = byAttrName.find(attribute.name());
      if (found == byAttrName.end() || found->second.SeenInRow == rowNumber) continue;
      found->second.SeenInRow = rowNumber;
      for (const std::size_t column : found->second.Columns)
        cells[column] = attribute.value();
    }
    std::vector<Variant> values(defs.size(), Variant::Null());
    for (std::size_t i = 0; i < defs.size(); ++i) {
      if (!cells[i]) continue;
      try {
        values[i] = ReadValue(defs[i].DataType, cells[i]);
      } catch (const std::exception& e) {
        throw Exception("Field " + defs[i].Name + ": " + e.what());
      }
    }
    dataSet.AppendRecord(std::move(values));
  }
  dataSet.First();
}

void LoadClientDataSetFromFile(TClientDataSet& dataSet, const std::string& fileName) {
  std::string xml = [&] {
    std::ifstream in(fileName, std::ios::binary);
    // Thrown outside the try below, so this message isn't wrapped a second time.
    if (!in) throw Exception("Cannot open file " + fileName);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  try {
    LoadClientDataSetFromXML(dataSet, xml);
  } catch (const std::exception& e) {
    throw Exception("Error loading dataset file " + fileName + "\r\n" + e.what());
  }
}
