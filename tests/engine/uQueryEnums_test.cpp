#include "engine/uQueryEnums.h"

#include "foundation/ksSysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One value with the text it is written as.
struct TValueText {
  int Value;
  std::string Text;
};

// One text read back, with the value expected.
struct TTextValue {
  std::string Text;
  int Value;
};

} // namespace

TEST(QueryEnumsStatementType, TextsOfEveryKindAndUnknownKinds) {
  const std::vector<TValueText> cases = {
      {0, "Not Set"},       {1, "Execute"},
      {2, "DataSet"},       {3, "Create Temp Table"},
      {4, "Create Index"},  {5, "Get External Data"},
      {6, "Data Pump"},     {7, "Not Set"}, // population statements have no text of their own
      {8, "Not Set"},       {9, "Create Population Index"},
      {10, "Bespoke Data"}, {11, "Load Data"},
      {12, "Not Set"},      {255, "Not Set"},
  };
  for (const TValueText& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(c.Text, StatementTypeToText(static_cast<TStatementType>(c.Value)));
  }
}

TEST(QueryEnumsWriting, TextsOfValuesAndFallbacks) {
  const std::vector<TValueText> outputTypes = {{0, "OutputGrid"}, {1, "ExcelMerge"}, {2, "DataExport"},
                                               {3, "Hitlist"},    {4, "OutputGrid"}, {200, "OutputGrid"}};
  for (const TValueText& c : outputTypes) {
    SCOPED_TRACE("output type " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, OutputTypeToText(static_cast<TOutputType>(c.Value)));
  }

  const std::vector<TValueText> dataTypes = {{0, "Empty"},      {1, "DataSet"},  {2, "Text"},
                                             {3, "Function"},   {4, "Variable"}, {5, "Chart"},
                                             {6, "AutoFilter"}, {7, "Empty"}};
  for (const TValueText& c : dataTypes) {
    SCOPED_TRACE("output data type " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, OutputDataTypeToText(static_cast<TOutputDataType>(c.Value)));
  }

  const std::vector<TValueText> directions = {{0, "Down"}, {1, "Up"}, {2, "Left"}, {3, "Right"}, {4, "Down"}};
  for (const TValueText& c : directions) {
    SCOPED_TRACE("direction " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, OutputDirectionToText(static_cast<TOutputDirection>(c.Value)));
  }

  const std::vector<TValueText> cellFuncs = {{0, "SUM"},  {1, "MIN"},     {2, "MAX"},
                                             {3, "MEAN"}, {4, "PERCENT"}, {5, "SUM"}};
  for (const TValueText& c : cellFuncs) {
    SCOPED_TRACE("cell function " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, CellFuncTypeToText(static_cast<TCellFuncType>(c.Value)));
  }

  const std::vector<TValueText> helpTypes = {{0, "Fixed"}, {1, "Dynamic"}, {2, "Fixed"}};
  for (const TValueText& c : helpTypes) {
    SCOPED_TRACE("help type " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, SQLHelpTypeToText(static_cast<TSQLHelpType>(c.Value)));
  }

  const std::vector<TValueText> exportKinds = {{0, "Not Set"}, {1, "COM"},     {2, "SpeedCOM"}, {3, "CSV"},
                                               {4, "XML"},     {5, "MIQUEST"}, {6, "Not Set"}};
  for (const TValueText& c : exportKinds) {
    SCOPED_TRACE("export kind " + std::to_string(c.Value));
    EXPECT_EQ(c.Text, GridExportKindToText(static_cast<TGridExportKind>(c.Value)));
  }
}

TEST(QueryEnumsReading, OutputTypeIgnoresCase) {
  const std::vector<TTextValue> cases = {
      {"OutputGrid", 0}, {"ExcelMerge", 1}, {"DataExport", 2}, {"Hitlist", 3}, {"hitlist", 3},
      {"DATAEXPORT", 2}, {"excelmerge", 1}, {"Grid", 0},       {"", 0},        {" Hitlist", 0}};
  for (const TTextValue& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToOutputType(c.Text));
  }
}

TEST(QueryEnumsReading, OutputDataTypeAndDirectionAreCaseSensitive) {
  const std::vector<TTextValue> dataTypes = {
      {"Empty", 0},      {"DataSet", 1}, {"Text", 2},  {"Function", 3},   {"Variable", 4}, {"Chart", 5},
      {"AutoFilter", 6}, {"dataset", 0}, {"CHART", 0}, {"Autofilter", 0}, {"", 0}};
  for (const TTextValue& c : dataTypes) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToOutputDataType(c.Text));
  }

  const std::vector<TTextValue> directions = {{"Down", 0},  {"Up", 1}, {"Left", 2},   {"Right", 3},
                                              {"right", 0}, {"UP", 0}, {"Across", 0}, {"", 0}};
  for (const TTextValue& c : directions) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToOutputDirection(c.Text));
  }
}

TEST(QueryEnumsReading, CellFuncTypeAndSQLHelpTypeIgnoreCase) {
  const std::vector<TTextValue> cellFuncs = {{"SUM", 0},     {"MIN", 1},     {"max", 2}, {"Mean", 3},
                                             {"PERCENT", 4}, {"percent", 4}, {"AVG", 0}, {"", 0}};
  for (const TTextValue& c : cellFuncs) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToCellFuncType(c.Text));
  }

  const std::vector<TTextValue> helpTypes = {{"Dynamic", 1}, {"DYNAMIC", 1},  {"dynamic", 1}, {"Fixed", 0},
                                             {"fixed", 0},   {"Dynamic ", 0}, {"", 0}};
  for (const TTextValue& c : helpTypes) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToSQLHelpType(c.Text));
  }
}

TEST(QueryEnumsReading, GridExportKindIsCaseSensitiveAndReadsYesAsCOM) {
  const std::vector<TTextValue> cases = {{"Not Set", 0}, {"COM", 1}, {"Yes", 1},     {"SpeedCOM", 2},
                                         {"CSV", 3},     {"XML", 4}, {"MIQUEST", 5}, {"com", 0},
                                         {"yes", 0},     {"csv", 0}, {"No", 0},      {"", 0}};
  for (const TTextValue& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToGridExportKind(c.Text));
  }
  EXPECT_EQ("COM", GridExportKindToText(TextToGridExportKind("Yes")));
}

TEST(QueryEnumsParamType, TextsAndBaseTypesOfEveryType) {
  struct TParamCase {
    int Value;
    std::string Text;
    int Base;
  };
  const std::vector<TParamCase> cases = {
      {0, "", 0},
      {1, "Text", 1},
      {2, "Integer", 2},
      {3, "Float", 3},
      {4, "Period", 5},
      {5, "Date", 5},
      {6, "Integer Range", 2},
      {7, "Float Range", 3},
      {8, "Number List", 2},
      {9, "Date List", 5},
      {10, "Text List", 1},
      {11, "SQL Statement", 0},
      {12, "Preset", 12},
      {13, "Integer Pair", 2},
      {14, "Text Pair", 1},
      {15, "", 15},
      {16, "Integer Period", 5},
      {17, "Integer Date", 5},
      {18, "Integer Date List", 5},
      {19, "String Period", 5},
      {20, "String Date", 5},
      {21, "String Date List", 5},
      {22, "Text Range", 1},
      {23, "", 23},
      {255, "", 255},
  };
  for (const TParamCase& c : cases) {
    SCOPED_TRACE(c.Value);
    const auto type = static_cast<TParamType>(c.Value);
    EXPECT_EQ(c.Text, ParamTypeToText(type));
    EXPECT_EQ(c.Base, BaseParamType(type));
    // Every written text reads back as its own type.
    if (!c.Text.empty()) {
      EXPECT_EQ(c.Value, TextToParamType(c.Text));
    }
  }
}

TEST(QueryEnumsParamType, ReadingIgnoresCaseAndTakesStringRange) {
  const std::vector<TTextValue> cases = {
      {"text", 1},
      {"INTEGER DATE LIST", 18},
      {"sql statement", 11},
      {"String Range", 22},
      {"STRING RANGE", 22},
      {"text range", 22},
      {"Integer  Range", 0},
      {"Range", 0},
      {"", 0},
      {"Text ", 0},
  };
  for (const TTextValue& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToParamType(c.Text));
  }
}

TEST(QueryEnumsParamType, FieldTypeOfPickListItems) {
  struct TFieldCase {
    TFieldType FieldType;
    int ParamType;
  };
  const std::vector<TFieldCase> cases = {
      {ftString, 1}, {ftWideString, 1}, {ftFixedChar, 1}, {ftFloat, 3},    {ftDateTime, 5},
      {ftDate, 2},   {ftTime, 2},       {ftInteger, 2},   {ftLargeint, 2}, {ftSmallint, 2},
      {ftBCD, 2},    {ftMemo, 2},       {ftUnknown, 2},   {ftBoolean, 2},
  };
  for (const TFieldCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.FieldType));
    EXPECT_EQ(c.ParamType, FieldTypeToParamType(c.FieldType));
  }
}

TEST(QueryEnumsPresetPeriod, EveryNameInAnyCaseAndUnknownNames) {
  const std::vector<std::string> names = {"Today",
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
                                          "Next year (from today)"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(static_cast<int>(i), TextToPresetPeriod(names[i]));
    EXPECT_EQ(static_cast<int>(i), TextToPresetPeriod(UpperCase(names[i])));
    EXPECT_EQ(static_cast<int>(i), TextToPresetPeriod(LowerCase(names[i])));
  }

  const std::vector<TTextValue> cases = {{"next YEAR (from today)", 16},
                                         {"fortnight", 0},
                                         {"", 0},
                                         {"Next year(from today)", 0},
                                         {"This  week", 0}};
  for (const TTextValue& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, TextToPresetPeriod(c.Text));
  }
}

TEST(QueryEnumsFileKind, ExtensionAnywhereInTheNameFirstHitWins) {
  const std::vector<TTextValue> cases = {
      {"report.kql", qfkQuery},
      {"REPORT.KQL", qfkQuery},
      {"report.kql.bak", qfkQuery}, // contained, not only at the end
      {"help.kqh", qfkSQLHelp},
      {"search.EqD", qfkEQD},
      {"extract.ksx", qfkExtract},
      {"x.KSXML", qfkExtract},
      {"both.kqh.kql", qfkQuery}, // .kql is tested before .kqh
      {"/data/dir.ksx/list.eqd", qfkEQD},
      {"report.txt", qfkOther},
      {"kql", qfkOther},
      {"", qfkOther},
  };
  for (const TTextValue& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(c.Value, FileKindFromName(c.Text));
  }
}

TEST(QueryEnumsSortOrder, NamesIgnoringCase) {
  EXPECT_EQ(0, CompareNames("Asthma", "ASTHMA"));
  EXPECT_GT(0, CompareNames("asthma", "Diabetes"));
  EXPECT_LT(0, CompareNames("Diabetes", "asthma"));
  EXPECT_GT(0, CompareNames("Asthma", "Asthma review"));

  std::vector<std::string> names = {"diabetes", "Asthma review", "CHD", "asthma"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; });
  EXPECT_EQ((std::vector<std::string>{"asthma", "Asthma review", "CHD", "diabetes"}), names);
}

TEST(QueryEnumsSortOrder, CategoryThenName) {
  struct TItem {
    std::string Category;
    std::string Name;
  };
  std::vector<TItem> items = {
      {"QOF", "diabetes"}, {"audit", "Zoster"}, {"qof", "Asthma"}, {"Audit", "flu"}, {"", "Unfiled"}};
  std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
    return CompareCategoryThenName(a.Category, a.Name, b.Category, b.Name) < 0;
  });
  const std::vector<TItem> expected = {
      {"", "Unfiled"}, {"Audit", "flu"}, {"audit", "Zoster"}, {"qof", "Asthma"}, {"QOF", "diabetes"}};
  ASSERT_EQ(expected.size(), items.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].Category, items[i].Category);
    EXPECT_EQ(expected[i].Name, items[i].Name);
  }
  EXPECT_EQ(0, CompareCategoryThenName("QOF", "Asthma", "qof", "ASTHMA"));
}
