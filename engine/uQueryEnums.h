#pragma once
// The query engine's enumerations, each held in one byte, and the texts they
// are written as in query files, pick-list files and grids. Reading a text
// back never fails: a text that names no value gives the enumeration's
// default, so files written by older or newer versions still load.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/ksDBTypes.h"

// Kind of a query statement; derived from its SQL, so it is only ever written.
enum TStatementType : uint8_t {
  stNotSet = 0,
  stExecute = 1,
  stDataSet = 2,
  stCreateTempTable = 3,
  stCreateIndex = 4,
  stGetExternalData = 5,
  stDataPump = 6,
  stCreatePopulation = 7,
  stUsePopulation = 8,
  stCreatePopulationIndex = 9,
  stBespokeData = 10,
  stLoadData = 11,
};

// Kind of a query output (the OutputType attribute of an Output element).
enum TOutputType : uint8_t {
  otOutputGrid = 0,
  otExcelMerge = 1, // read and written, but no output object exists for it
  otDataExport = 2,
  otHitlist = 3,
};

// What an object placed on a grid output shows.
enum TOutputDataType : uint8_t {
  odtEmpty = 0,
  odtDataSet = 1,
  odtText = 2,
  odtFunction = 3,
  odtVariable = 4,
  odtChart = 5,
  odtAutoFilter = 6,
};

// The direction in which a grid output object fills cells.
enum TOutputDirection : uint8_t {
  odDown = 0,
  odUp = 1,
  odLeft = 2,
  odRight = 3,
};

// Aggregate of a cell function on a grid output.
enum TCellFuncType : uint8_t {
  cfSum = 0,
  cfMin = 1,
  cfMax = 2,
  cfMean = 3,
  cfPercent = 4,
};

// Whether an SQL help's items are a fixed list or come from running its SQL.
enum TSQLHelpType : uint8_t {
  shtFixed = 0,
  shtDynamic = 1,
};

// Where a grid output goes (the ExportToExcel attribute of a grid output).
enum TGridExportKind : uint8_t {
  gekNotSet = 0,
  gekCOM = 1,
  gekSpeedCOM = 2,
  gekCSV = 3,
  gekXML = 4,
  gekMIQUEST = 5,
};

// Type of a query parameter. 15 has no text: only system parameters that
// describe functions and directives use it.
enum TParamType : uint8_t {
  ptNone = 0,
  ptText = 1,
  ptInteger = 2,
  ptFloat = 3,
  ptPeriod = 4,
  ptDate = 5,
  ptIntegerRange = 6,
  ptFloatRange = 7,
  ptNumberList = 8,
  ptDateList = 9,
  ptTextList = 10,
  ptSQLStatement = 11,
  ptPreset = 12,
  ptIntegerPair = 13,
  ptTextPair = 14,
  ptSystemItem = 15,
  ptIntegerPeriod = 16,
  ptIntegerDate = 17,
  ptIntegerDateList = 18,
  ptStringPeriod = 19,
  ptStringDate = 20,
  ptStringDateList = 21,
  ptTextRange = 22,
};

// The named period of a Preset parameter, stored by its text.
enum TPresetPeriod : uint8_t {
  ppToday = 0,
  ppThisWeek = 1,
  ppThisMonth = 2,
  ppThisQuarter = 3,
  ppThisYear = 4,
  ppYesterday = 5,
  ppLastWeek = 6,
  ppLastMonth = 7,
  ppLastQuarter = 8,
  ppLastYear = 9,
  ppTomorrow = 10,
  ppNextWeek = 11,
  ppNextMonth = 12,
  ppNextQuarter = 13,
  ppNextYear = 14,
  ppLastYearFromToday = 15,
  ppNextYearFromToday = 16,
};

// An item of a list or repository compared with the local item of the same GUID.
enum TVersionState : uint8_t {
  vsAbsent = 0, // no local item has the GUID
  vsOlder = 1,
  vsSame = 2,
  vsNewer = 3,
};

// What a file holds, judged by its name.
enum TQueryFileKind : uint8_t {
  qfkQuery = 0,
  qfkSQLHelp = 1,
  qfkEQD = 2,
  qfkExtract = 3,
  qfkOther = 4,
};

// Population statements (7, 8) and unknown kinds show as "Not Set".
std::string StatementTypeToText(TStatementType value);

// Unknown values write "OutputGrid"; reading ignores case, unknown texts give otOutputGrid.
std::string OutputTypeToText(TOutputType value);
TOutputType TextToOutputType(std::string_view text);

// Unknown values write "Empty"; reading is case-sensitive, unknown texts give odtEmpty.
std::string OutputDataTypeToText(TOutputDataType value);
TOutputDataType TextToOutputDataType(std::string_view text);

// Unknown values write "Down"; reading is case-sensitive, unknown texts give odDown.
std::string OutputDirectionToText(TOutputDirection value);
TOutputDirection TextToOutputDirection(std::string_view text);

// Unknown values write "SUM"; reading ignores case, unknown texts give cfSum.
std::string CellFuncTypeToText(TCellFuncType value);
TCellFuncType TextToCellFuncType(std::string_view text);

// Anything but shtDynamic writes "Fixed"; only "Dynamic", in any case, reads as shtDynamic.
std::string SQLHelpTypeToText(TSQLHelpType value);
TSQLHelpType TextToSQLHelpType(std::string_view text);

// Unknown values write "Not Set". Reading is case-sensitive; "Yes", written by
// older versions, reads as gekCOM; unknown texts give gekNotSet.
std::string GridExportKindToText(TGridExportKind value);
TGridExportKind TextToGridExportKind(std::string_view text);

// ptNone, ptSystemItem and unknown values have an empty text. Reading ignores
// case and also takes "string range" for ptTextRange; unknown texts give ptNone.
std::string ParamTypeToText(TParamType value);
TParamType TextToParamType(std::string_view text);
// Every type with a text (all but ptNone and ptSystemItem), in the order a
// type list offers them to the user: Date, Float, Float Range, Integer, ...
std::vector<TParamType> OfferedParamTypes();
// The scalar type whose pick-list items fit a parameter of the given type;
// types without one map to themselves.
TParamType BaseParamType(TParamType value);
// Type of a dynamic pick-list item read from a column of the given field type:
// text, float and date-time columns give Text, Float and Date, any other
// (date-only included) Integer.
TParamType FieldTypeToParamType(TFieldType fieldType);

// Reading ignores case; unknown texts give ppToday.
TPresetPeriod TextToPresetPeriod(std::string_view text);

// The first of ".kql", ".kqh", ".eqd", ".ksx" found anywhere in the name,
// ignoring case, decides ("report.kql.bak" is a query file); qfkOther otherwise.
TQueryFileKind FileKindFromName(std::string_view fileName);

// Sort orders of the query, pick-list and parameter lists: texts compared
// ignoring case, <0, 0 or >0. The list classes' compare functions pass the
// names (and categories) of the two items.
int CompareNames(std::string_view nameA, std::string_view nameB);
// Category first, then name.
int CompareCategoryThenName(std::string_view categoryA, std::string_view nameA, std::string_view categoryB,
                            std::string_view nameB);
