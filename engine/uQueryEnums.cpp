/*
 * Translates the enumerated values of queries, their parameters and outputs into texts and back,
 * using constant tables in which an entry's position is the enumerator's value. Most conversions
 * go through two shared templates, one for each direction, which return a fallback instead of
 * failing on an unknown value or text. Parameter types have a richer table that also gives their
 * base type and their place in a list. Inserting or moving a table entry therefore changes what
 * every later value means, unless the enumeration changes with it.
 */
#include "engine/uQueryEnums.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "foundation/ksSysUtils.h"

namespace {

// Texts indexed by value; a value past the end of its table takes the
// conversion's fallback (see the header).

constexpr std::array<std::string_view, 12> StatementTypeTexts = {
    "Not Set",   "Execute", "DataSet", "Create Temp Table",       "Create Index", "Get External Data",
    "Data Pump", "Not Set", "Not Set", "Create Population Index", "Bespoke Data", "Load Data",
};

// Read back ignoring case, so "hitlist" finds the entry "Hitlist".
constexpr std::array<std::string_view, 4> OutputTypeTexts = {"OutputGrid", "ExcelMerge", "DataExport",
                                                             "Hitlist"};

constexpr std::array<std::string_view, 7> OutputDataTypeTexts = {
    "Empty", "DataSet", "Text", "Function", "Variable", "Chart", "AutoFilter"};

// Read back with exact case: "up" matches nothing and becomes odDown.
constexpr std::array<std::string_view, 4> OutputDirectionTexts = {"Down", "Up", "Left", "Right"};

constexpr std::array<std::string_view, 5> CellFuncTypeTexts = {"SUM", "MIN", "MAX", "MEAN", "PERCENT"};

constexpr std::array<std::string_view, 2> SQLHelpTypeTexts = {"Fixed", "Dynamic"};

constexpr std::array<std::string_view, 6> GridExportKindTexts = {"Not Set", "COM", "SpeedCOM",
                                                                 "CSV",     "XML", "MIQUEST"};

// One row per parameter type. Base is the simpler type that BaseParamType returns, for example
// ptDate for "Integer Period".
struct TParamTypeInfo {
  std::string_view Text; // empty: the type is never written and never read back
  TParamType Base;
  // Place in a type list offered to the user (types with a text only).
  int ListOrder;
};

// The row number is the TParamType value, and TextToParamType casts it straight back. The 21 rows
// with a text hold the ListOrder values 0 to 20 once each; a new type needs a number of its own,
// as std::sort gives equal ones no fixed order.
constexpr std::array<TParamTypeInfo, 23> ParamTypeInfos = {{
    {"", ptNone, -1},
    {"Text", ptText, 15},
    {"Integer", ptInteger, 3},
    {"Float", ptFloat, 1},
    {"Period", ptDate, 12},
    {"Date", ptDate, 0},
    {"Integer Range", ptInteger, 4},
    {"Float Range", ptFloat, 2},
    {"Number List", ptInteger, 13},
    {"Date List", ptDate, 14},
    {"Text List", ptText, 16},
    {"SQL Statement", ptNone, 19},
    {"Preset", ptPreset, 20},
    {"Integer Pair", ptInteger, 5},
    {"Text Pair", ptText, 17},
    {"", ptSystemItem, -1},
    {"Integer Period", ptDate, 8},
    {"Integer Date", ptDate, 6},
    {"Integer Date List", ptDate, 7},
    {"String Period", ptDate, 11},
    {"String Date", ptDate, 9},
    {"String Date List", ptDate, 10},
    {"Text Range", ptText, 18},
}};

// Read as ptTextRange besides its own text.
constexpr std::string_view TextRangeAlias = "string range";

// Position is the TPresetPeriod value, so a new period belongs where its enumerator stands, not
// where it reads best.
constexpr std::array<std::string_view, 17> PresetPeriodTexts = {
    "Today",
    "This week",
    "This month",
    "This quarter",
    "This year",
    "Yesterday",
    "Last week",
    "Last month",
    "Last quarter",
    "Last year",
    "Tomorrow",
    "Next week",
    "Next month",
    "Next quarter",
    "Next year",
    "Last year (from today)",
    "Next year (from today)",
};

struct TFileKindMark {
  std::string_view Extension; // upper case, as the name is upper-cased before the test
  TQueryFileKind Kind;
};

// Searched from the top, so the order decides when a name contains more than one of these marks.
constexpr std::array<TFileKindMark, 4> FileKindMarks = {{
    {".KQL", qfkQuery},
    {".KQH", qfkSQLHelp},
    {".EQD", qfkEQD},
    {".KSX", qfkExtract},
}};

// The value arrives as unsigned, so a negative one turns into a very large number and takes the
// fallback as well. The fallback itself is not checked and must lie inside the table.
template <std::size_t N>
std::string TextOf(const std::array<std::string_view, N>& texts, unsigned value, unsigned fallback) {
  return std::string(value < N ? texts[value] : texts[fallback]);
}

// Index of the text in the table, or fallback when no entry matches.
template <std::size_t N>
unsigned ValueOf(const std::array<std::string_view, N>& texts, std::string_view text, bool ignoreCase,
                 unsigned fallback) {
  // The first match wins, so a text that stood twice in a table would always give the lower value.
  for (std::size_t i = 0; i < N; ++i) {
    if (ignoreCase ? SameText(texts[i], text) : texts[i] == text) return static_cast<unsigned>(i);
  }
  return fallback;
}

} // namespace

// One way only: "Not Set" stands at 0, 7 and 8, so the text could not be turned back into one
// value.
std::string StatementTypeToText(TStatementType value) {
  return TextOf(StatementTypeTexts, value, stNotSet);
}

std::string OutputTypeToText(TOutputType value) {
  return TextOf(OutputTypeTexts, value, otOutputGrid);
}

TOutputType TextToOutputType(std::string_view text) {
  return static_cast<TOutputType>(ValueOf(OutputTypeTexts, text, true, otOutputGrid));
}

std::string OutputDataTypeToText(TOutputDataType value) {
  return TextOf(OutputDataTypeTexts, value, odtEmpty);
}

TOutputDataType TextToOutputDataType(std::string_view text) {
  return static_cast<TOutputDataType>(ValueOf(OutputDataTypeTexts, text, false, odtEmpty));
}

std::string OutputDirectionToText(TOutputDirection value) {
  return TextOf(OutputDirectionTexts, value, odDown);
}

TOutputDirection TextToOutputDirection(std::string_view text) {
  return static_cast<TOutputDirection>(ValueOf(OutputDirectionTexts, text, false, odDown));
}

std::string CellFuncTypeToText(TCellFuncType value) {
  return TextOf(CellFuncTypeTexts, value, cfSum);
}

TCellFuncType TextToCellFuncType(std::string_view text) {
  return static_cast<TCellFuncType>(ValueOf(CellFuncTypeTexts, text, true, cfSum));
}

std::string SQLHelpTypeToText(TSQLHelpType value) {
  return TextOf(SQLHelpTypeTexts, value, shtFixed);
}

TSQLHelpType TextToSQLHelpType(std::string_view text) {
  return static_cast<TSQLHelpType>(ValueOf(SQLHelpTypeTexts, text, true, shtFixed));
}

std::string GridExportKindToText(TGridExportKind value) {
  return TextOf(GridExportKindTexts, value, gekNotSet);
}

TGridExportKind TextToGridExportKind(std::string_view text) {
  // "Yes" is not in the table and would otherwise end as gekNotSet. The test is exact, so "yes"
  // does end there.
  if (text == "Yes") return gekCOM;
  return static_cast<TGridExportKind>(ValueOf(GridExportKindTexts, text, false, gekNotSet));
}

// Empty for a value past the table and for the two types without a text; TextToParamType turns
// that empty text into ptNone.
std::string ParamTypeToText(TParamType value) {
  return value < ParamTypeInfos.size() ? std::string(ParamTypeInfos[value].Text) : std::string();
}

TParamType TextToParamType(std::string_view text) {
  // The table knows this type only as "Text Range", so the second spelling is tested first, in any
  // case.
  if (SameText(text, TextRangeAlias)) return ptTextRange;
  for (std::size_t i = 0; i < ParamTypeInfos.size(); ++i) {
    const std::string_view typeText = ParamTypeInfos[i].Text;
    // Rows without a text are passed over, so empty input matches none of them and falls through
    // to ptNone.
    if (!typeText.empty() && SameText(typeText, text)) return static_cast<TParamType>(i);
  }
  return ptNone;
}

// Types without a text are left out before sorting, so their ListOrder of -1 never takes part. The
// result starts with "Date", "Float", "Float Range" and ends with "Preset".
std::vector<TParamType> OfferedParamTypes() {
  std::vector<TParamType> types;
  for (std::size_t i = 0; i < ParamTypeInfos.size(); ++i)
    if (!ParamTypeInfos[i].Text.empty()) types.push_back(static_cast<TParamType>(i));
  std::sort(types.begin(), types.end(), [](TParamType a, TParamType b) {
    return ParamTypeInfos[a].ListOrder < ParamTypeInfos[b].ListOrder;
  });
  return types;
}

// A value past the table comes back unchanged rather than as ptNone.
TParamType BaseParamType(TParamType value) {
  return value < ParamTypeInfos.size() ? ParamTypeInfos[value].Base : value;
}

TParamType FieldTypeToParamType(TFieldType fieldType) {
  switch (fieldType) {
  case ftString:
  case ftFixedChar:
  case ftWideString:
    return ptText;
  case ftFloat:
    return ptFloat;
  case ftDateTime:
    return ptDate;
  // Every field type not listed above counts as an integer, so a new text or date type needs its
  // own case.
  default:
    return ptInteger;
  }
}

// Unknown text gives ppToday, which the caller cannot tell from a real "Today".
TPresetPeriod TextToPresetPeriod(std::string_view text) {
  return static_cast<TPresetPeriod>(ValueOf(PresetPeriodTexts, text, true, ppToday));
}

TQueryFileKind FileKindFromName(std::string_view fileName) {
  const std::string name = UpperCase(fileName);
  for (const TFileKindMark& mark : FileKindMarks) {
    // The mark may stand anywhere in the name, not just at its end: "sales.kql.bak" is still
    // qfkQuery.
    if (Pos(mark.Extension, name) > 0) return mark.Kind;
  }
  return qfkOther;
}

int CompareNames(std::string_view nameA, std::string_view nameB) {
  return CompareText(nameA, nameB);
}

// The name decides only between equal categories: "Audit"/"Z" sorts before "Billing"/"A". Case is
// ignored in both parts, so "audit" and "Audit" are one category here.
int CompareCategoryThenName(std::string_view categoryA, std::string_view nameA, std::string_view categoryB,
                            std::string_view nameB) {
  const int result = CompareText(categoryA, categoryB);
  return result != 0 ? result : CompareText(nameA, nameB);
}
