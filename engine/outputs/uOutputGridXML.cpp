// The OutputGrid element of a query file: the grid's settings, its column
// widths and row heights, and its objects with their fields, cell functions,
// charts, auto filters, fonts and conditional formats. Files also carry the
// older forms OutputObject<n> (children of OutputGrid) and Field<n>.
//
// Files come from other installations and repositories: counts are capped to
// the worksheet, list entries are indexed by Sequence in one walk (a Count of
// 2^31 costs nothing), and links between objects are resolved only once every
// object is loaded.

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"

namespace {

// A missing attribute, a missing node and a text that is no number all give the fallback. A number
// too large for an int is held at the nearest end: 5000000000 reads as 2147483647.
int ReadInt(pugi::xml_node node, const char* name, int fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  int64_t value = 0;
  if (!attribute || !TryStrToInt(TrimView(attribute.value()), value)) return fallback;
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The fallback applies only when the attribute is missing; one that is present but empty goes to
// YesNoToBool.
bool ReadYN(pugi::xml_node node, const char* name, bool fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? YesNoToBool(attribute.value()) : fallback;
}

void WriteInt(pugi::xml_node node, const char* name, int value) {
  node.append_attribute(name).set_value(value);
}

void WriteText(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

// pugixml copies the text it is given, so the temporary string may end with the statement.
void WriteYN(pugi::xml_node node, const char* name, bool value) {
  node.append_attribute(name).set_value(BoolToYesNo(value).c_str());
}

// One entry per line, each ended by CR LF.
std::string ListText(const std::vector<std::string>& lines) {
  // TextLines reads this back line for line: the entries "64" and "" become 64, CR LF, CR LF, and
  // give two lines again.
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

// The lines of the text (a last line without its end kept), at most limit.
std::vector<std::string> TextLines(const std::string& text, std::size_t limit) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Stopping at the limit means that a very long text costs no more than the lines kept.
  while (from < text.size() && lines.size() < limit) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // The CR is optional because an XML reader turns CR LF into a bare LF. Testing stop against
    // from keeps an empty line from looking at the character before it.
    if (stop > from && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(from, stop - from));
    from = end + 1;
  }
  return lines;
}

// Children of parent named prefix followed by a number n of 1 to count, by n:
// the older list form. One walk of the children.
std::map<int, pugi::xml_node> NumberedChildren(pugi::xml_node parent, std::string_view prefix, int count) {
  std::map<int, pugi::xml_node> found;
  for (pugi::xml_node child : parent.children()) {
    const std::string_view name = child.name();
    // The bare name belongs to the Sequence form and is left to ListEntries.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    // At most ten digits, so std::stoll cannot overflow. The digit test also keeps out names that
    // merely begin alike, such as OutputObjects beside OutputObject1.
    if (digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int64_t n = std::stoll(std::string(digits));
    // The range is checked before the cast to int. If a number occurs twice, as with Field3 and
    // Field03, the first child is kept.
    if (n >= 1 && n <= count) found.emplace(static_cast<int>(n), child);
  }
  return found;
}

// The entries 1 to count: by Sequence below list, else the older numbered
// child of parent; in order, missing numbers skipped.
std::vector<pugi::xml_node> ListEntries(pugi::xml_node list, const char* name, pugi::xml_node parent,
                                        int count) {
  // The older form goes in first so that the Sequence form can overwrite it. With Sequence 1 and 3
  // in the list and an older child numbered 2, the result is 1, 2, 3.
  std::map<int, pugi::xml_node> entries = NumberedChildren(parent, name, count);
  if (list) {
    // XMLElementsBySequence gives them in sequence order; their numbers are
    // read again to merge them with the older form (the Sequence form wins).
    for (pugi::xml_node entry : XMLElementsBySequence(list, name, count)) {
      int64_t sequence = 0;
      if (TryStrToInt(TrimView(entry.attribute("Sequence").value()), sequence))
        entries[static_cast<int>(sequence)] = entry;
    }
  }
  std::vector<pugi::xml_node> result;
  result.reserve(entries.size());
  for (const auto& entry : entries)
    result.push_back(entry.second);
  return result;
}

void ReadFont(pugi::xml_node element, TOutputFont& font) {
  // Without a Font element the object keeps the font it was created with.
  if (!element) return;
  font.Size = ReadInt(element, "Size", font.Size);
  if (element.attribute("Name")) font.Name = element.attribute("Name").value();
  // In a Font element that is present, a missing style attribute means off, whereas a missing
  // size, name or colour keeps the current value.
  font.Bold = ReadYN(element, "Bold", false);
  font.Italic = ReadYN(element, "Italic", false);
  font.Underline = ReadYN(element, "Underline", false);
  font.Colour = ReadInt(element, "Colour", font.Colour);
}

void WriteFont(pugi::xml_node element, const TOutputFont& font) {
  WriteInt(element, "Size", font.Size);
  WriteText(element, "Name", font.Name);
  WriteYN(element, "Bold", font.Bold);
  WriteYN(element, "Italic", font.Italic);
  WriteInt(element, "Colour", font.Colour);
  WriteYN(element, "Underline", font.Underline);
}

// Binds the data set to its statement (by GUID when one is given, else by
// name) and reads its fields; false when the object is to be dropped.
bool ReadDataSet(TOutputObject& object, pugi::xml_node objectElement, TVexaQuery* query) {
  pugi::xml_node dataSet = objectElement.child("OutputDataSet");
  // The data set belongs to a statement of the query, so the query's statements have to be loaded
  // before the grid; otherwise its data set objects are dropped.
  if (!dataSet || !query) return false;
  const std::string guid = dataSet.attribute("GUID").value();
  TStatementList& statements = query->GetStatements();
  // A GUID that is given but not found does not fall back to the name: the object is dropped
  // instead of being bound to another statement of the same name.
  TStatement* statement = !guid.empty() ? statements.FindByGUID(guid)
                                        : statements.FindByName(dataSet.attribute("StatementName").value());
  if (!statement) return false;
  object.Statement = statement;
  pugi::xml_node fieldList = objectElement.child("FieldList");
  const int count = fieldList ? ReadInt(fieldList, "Count", 0) : 0;
  // Both forms of field entry sit below FieldList, so it serves as the list and as the parent.
  for (pugi::xml_node field : ListEntries(fieldList, "Field", fieldList, count)) {
    TOutputField& added = object.FieldList.AddNew();
    added.FieldName = field.attribute("FieldName").value();
    if (field.attribute("OutputFunction"))
      added.Func.FunctionText = field.attribute("OutputFunction").value();
  }
  return true;
}

} // namespace

// Replaces the grid's settings and objects with those of the element. Objects are read first, then
// the unusable ones are removed, and links are resolved last, since a chart or filter may name an
// object that comes later in the list.
void TQueryOutputGrid::LoadGridElement(pugi::xml_node grid) {
  const int rowCount = std::clamp(ReadInt(grid, "RowCount", 0), 0, MaxGridRows + 1);
  const int colCount = std::clamp(ReadInt(grid, "ColCount", 0), 0, MaxGridCols + 1);
  ShowGrid = ReadYN(grid, "ShowGrid", true);
  ShowHeaders = ReadYN(grid, "ShowHeaders", true);
  SplitAtRow = std::clamp(ReadInt(grid, "SplitAtRow", 0), 0, MaxGridRows);
  SplitAtCol = std::clamp(ReadInt(grid, "SplitAtCol", 0), 0, MaxGridCols);
  ExportToExcel = TextToGridExportKind(grid.attribute("ExportToExcel").value());
  AutoClearCells = ReadYN(grid, "AutoClearCells", false);

  // The sizes held are the element's own lines: a large RowCount or ColCount
  // makes no entries of its own.
  if (pugi::xml_node widths = grid.child("Colwidths")) {
    // The size and the row heights are taken over only when a Colwidths element is present;
    // SaveGridElement writes one even when there are no widths.
    Cells.SetSize(colCount, rowCount);
    Cells.ColWidths = TextLines(widths.text().get(), MaxGridCols + 1);
    if (pugi::xml_node heights = grid.child("RowHeights"))
      Cells.RowHeights = TextLines(heights.text().get(), MaxGridRows + 1);
  }

  OutputObjects.Clear();
  pugi::xml_node list = grid.child("OutputObjects");
  // This Count also limits the older entries, which are children of the grid itself.
  const int count = ReadInt(list, "Count", 0);
  std::vector<TOutputObject*> toDrop;
  for (pugi::xml_node element : ListEntries(list, "OutputObject", grid, count)) {
    const TOutputDataType dataType = TextToOutputDataType(element.attribute("DataType").value());
    TOutputObject& object = OutputObjects.AddNew(dataType);
    object.ObjectName = element.attribute("ObjectName").value();
    object.Direction = TextToOutputDirection(element.attribute("Direction").value());
    // Has to be set before ReadKindXML, which branches on it.
    object.DataType = dataType;
    // The object is only marked for dropping and its other properties are still read, because it
    // must hold its position until the ids have been collected.
    const bool drop = !object.ReadKindXML(element);
    // Any negative number becomes -1. Anchors below 1 are off the sheet and are not exported.
    object.Row = std::clamp(ReadInt(element, "Row", 0), -1, MaxGridRows);
    object.Col = std::clamp(ReadInt(element, "Col", 0), -1, MaxGridCols);
    object.Alignment = ReadInt(element, "Alignment", 0);
    object.SetBorderType(ReadInt(element, "BorderType", 0));
    object.WordWrap = ReadYN(element, "WordWrap", false);
    // The default is white, which the workbook export treats as no fill.
    object.Colour = ReadInt(element, "Colour", 0xFFFFFF);
    object.Autowidth = ReadYN(element, "Autowidth", false);
    ReadFont(element.child("Font"), object.Font);
    object.GetConditionalFormats().LoadFromXML(element);
    if (drop) toDrop.push_back(&object);
  }

  // Chart series name objects by their position in the list as the file
  // has it, dropped objects included.
  std::vector<int> idsAsRead;
  idsAsRead.reserve(static_cast<std::size_t>(OutputObjects.GetCount()));
  for (const TOutputObject& object : OutputObjects)
    idsAsRead.push_back(object.GetObjectId());
  OutputObjects.RemoveObjects(toDrop);
  // Look-ups by id and by name (ignoring case, the first in list order), so
  // that many objects and links cost one pass each.
  std::unordered_set<int> kept;
  // emplace ignores a name already present, which is what makes the first object win.
  std::unordered_map<std::string, int> idByName;
  for (const TOutputObject& object : OutputObjects) {
    kept.insert(object.GetObjectId());
    idByName.emplace(UpperCase(object.ObjectName), object.GetObjectId());
  }
  // Gives 0, meaning no object, for a position outside the list and for an object that was
  // dropped. Positions count from 0.
  const auto objectIdAt = [&kept, &idsAsRead](int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= idsAsRead.size()) return 0;
    const int id = idsAsRead[static_cast<std::size_t>(position)];
    return kept.count(id) > 0 ? id : 0;
  };
  const auto idOfName = [&idByName](const std::string& name) {
    const auto found = idByName.find(UpperCase(name));
    return found == idByName.end() ? 0 : found->second;
  };
  for (TOutputObject& object : OutputObjects)
    object.ResolveLinks(objectIdAt, idOfName);
}

// Mirrors LoadGridElement; element and attribute names must match on both sides.
void TQueryOutputGrid::SaveGridElement(pugi::xml_node outputElement) const {
  pugi::xml_node grid = outputElement.append_child("OutputGrid");
  WriteInt(grid, "RowCount", Cells.GetRowCount());
  WriteInt(grid, "ColCount", Cells.GetColCount());
  WriteYN(grid, "ShowGrid", ShowGrid);
  WriteYN(grid, "ShowHeaders", ShowHeaders);
  WriteInt(grid, "SplitAtRow", SplitAtRow);
  WriteInt(grid, "SplitAtCol", SplitAtCol);
  WriteText(grid, "ExportToExcel", GridExportKindToText(ExportToExcel));
  WriteYN(grid, "AutoClearCells", AutoClearCells);

  // Adds the element even when its text is empty, because loading looks at whether Colwidths is
  // there.
  const auto textElement = [&grid](const char* name, const std::string& text) {
    pugi::xml_node element = grid.append_child(name);
    if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(text.c_str());
  };
  textElement("Colwidths", ListText(Cells.ColWidths));
  textElement("RowHeights", ListText(Cells.RowHeights));

  pugi::xml_node list = grid.append_child("OutputObjects");
  WriteInt(list, "Count", OutputObjects.GetCount());
  // Links are held by object id but saved as list positions, and this map gives the position
  // without searching the list for each link.
  std::unordered_map<int, int> positions;
  for (int i = 0; i < OutputObjects.GetCount(); ++i)
    positions.emplace(OutputObjects.GetItem(i)->GetObjectId(), i);
  // A link to an object that is no longer in the list is saved as -1, which loading turns back
  // into no object.
  const auto positionOfObject = [&positions](int objectId) {
    const auto found = positions.find(objectId);
    return found == positions.end() ? -1 : found->second;
  };
  int sequence = 0;
  for (const TOutputObject& object : OutputObjects) {
    pugi::xml_node element = list.append_child("OutputObject");
    // Sequence counts from 1 but the saved link positions from 0: the third object has Sequence 3
    // and position 2.
    WriteInt(element, "Sequence", ++sequence);
    WriteText(element, "ObjectName", object.ObjectName);
    WriteText(element, "DataType", OutputDataTypeToText(object.DataType));
    WriteText(element, "Direction", OutputDirectionToText(object.Direction));
    WriteInt(element, "Row", object.Row);
    WriteInt(element, "Col", object.Col);
    WriteInt(element, "Alignment", object.Alignment);
    // Left out when there is no border; loading takes 0 for the missing attribute.
    if (object.GetBorderType() > 0) WriteInt(element, "BorderType", object.GetBorderType());
    WriteYN(element, "WordWrap", object.WordWrap);
    WriteInt(element, "Colour", object.Colour);
    WriteYN(element, "Autowidth", object.Autowidth);

    object.WriteKindXML(element, positionOfObject);
    WriteFont(element.append_child("Font"), object.Font);
    object.GetConditionalFormats().SaveToXML(element);
  }
}

// ---------------------------------------------------------------------------
// The parts of an object's entry that differ by its kind

bool TOutputObject::ReadKindXML(pugi::xml_node objectElement) {
  // Only a data set can be refused here. An object without an owner has no query to find its
  // statement in, so its data set is refused too.
  if (DataType == odtDataSet) return ReadDataSet(*this, objectElement, FOwner ? FOwner->GetQuery() : nullptr);
  // WriteKindXML leaves out an empty label, so a missing element is normal and keeps Text as it
  // is.
  if (pugi::xml_node label = objectElement.child("OutputLabel")) Text = label.attribute("Text").value();
  return true;
}

// Labels have no links to other objects, and a data set names its statement, so the position
// function goes unused.
void TOutputObject::WriteKindXML(pugi::xml_node objectElement, const std::function<int(int)>&) const {
  if (DataType != odtDataSet) {
    if (!Text.empty()) WriteText(objectElement.append_child("OutputLabel"), "Text", Text);
    return;
  }
  // Without a statement there is nothing to bind to; an entry saved like this is dropped on the
  // next load.
  if (!Statement) return;
  pugi::xml_node dataSet = objectElement.append_child("OutputDataSet");
  // Both are saved, but ReadDataSet uses the name only when the GUID is empty.
  WriteText(dataSet, "StatementName", Statement->StatementName);
  WriteText(dataSet, "GUID", Statement->GetGUIDText());
  pugi::xml_node fields = objectElement.append_child("FieldList");
  WriteInt(fields, "Count", FieldList.GetCount());
  int fieldSequence = 0;
  for (const TOutputField& field : FieldList) {
    pugi::xml_node entry = fields.append_child("Field");
    WriteInt(entry, "Sequence", ++fieldSequence);
    WriteText(entry, "FieldName", field.FieldName);
    WriteText(entry, "OutputFunction", field.Func.FunctionText);
  }
}

bool TOutputCellFunc::ReadKindXML(pugi::xml_node objectElement) {
  pugi::xml_node function = objectElement.child("OutputCellFunction");
  // A function without its element keeps its initial settings and is not dropped.
  if (!function) return true;
  FuncType = TextToCellFuncType(function.attribute("FuncType").value());
  RangeLeft = ReadInt(function, "RangeLeft", 0);
  RangeTop = ReadInt(function, "RangeTop", 0);
  RangeRight = ReadInt(function, "RangeRight", 0);
  RangeBottom = ReadInt(function, "RangeBottom", 0);
  InputCellX = ReadInt(function, "InputCellX", 0);
  InputCellY = ReadInt(function, "InputCellY", 0);
  FormatString = function.attribute("FormatString").value();
  return true;
}

void TOutputCellFunc::WriteKindXML(pugi::xml_node objectElement, const std::function<int(int)>&) const {
  pugi::xml_node function = objectElement.append_child("OutputCellFunction");
  WriteText(function, "FuncType", CellFuncTypeToText(FuncType));
  WriteInt(function, "RangeLeft", RangeLeft);
  WriteInt(function, "RangeTop", RangeTop);
  WriteInt(function, "RangeRight", RangeRight);
  WriteInt(function, "RangeBottom", RangeBottom);
  WriteInt(function, "InputCellX", InputCellX);
  WriteInt(function, "InputCellY", InputCellY);
  WriteText(function, "FormatString", FormatString);
}

// The object is kept even without a chart element. Links read here are still positions in the
// file's list, and LoadGridElement resolves them once all objects are known.
bool TOutputChart::ReadKindXML(pugi::xml_node objectElement) {
  if (pugi::xml_node chart = objectElement.child("OutputChart")) Chart.LoadFromXML(chart);
  return true;
}

void TOutputChart::WriteKindXML(pugi::xml_node objectElement,
                                const std::function<int(int)>& positionOfObject) const {
  // The one kind that uses the position function, as its series refer to other objects by
  // position.
  Chart.SaveToXML(objectElement.append_child("OutputChart"), positionOfObject);
}

bool TOutputAutoFilter::ReadKindXML(pugi::xml_node objectElement) {
  pugi::xml_node filterElement = objectElement.child("OutputAutoFilter");
  // A missing element gives missing attributes in pugixml, so this one test covers both cases. An
  // attribute that is present but empty is accepted, and WriteKindXML writes just that for an end
  // without an object.
  if (!filterElement.attribute("LeftObject") || !filterElement.attribute("RightObject")) return false;
  // Just the names are stored here; they are matched to objects in ResolveLinks.
  LeftObjectName = filterElement.attribute("LeftObject").value();
  RightObjectName = filterElement.attribute("RightObject").value();
  return true;
}

void TOutputAutoFilter::WriteKindXML(pugi::xml_node objectElement, const std::function<int(int)>&) const {
  pugi::xml_node filterElement = objectElement.append_child("OutputAutoFilter");
  // The names are taken from the linked objects as they are now, so a renamed object is still
  // found after loading. As the look-up by name takes the first match and ignores case, objects
  // sharing a name all lead to the first of them.
  const TOutputObject* left = GetLeftObject();
  const TOutputObject* right = GetRightObject();
  WriteText(filterElement, "LeftObject", left ? left->ObjectName : std::string());
  WriteText(filterElement, "RightObject", right ? right->ObjectName : std::string());
}
