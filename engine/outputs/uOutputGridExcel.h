#pragma once
// Writing grid outputs into the query's workbook: the forms the workbook
// layer takes (colours, line styles, chart types) and the conversion of a
// data text into a typed cell.

#include <cstdint>
#include <string>

#include "platform/xlsx/ksXlsxWorkbook.h"

class TOutputObject;

// A stored colour (BGR, as the query files keep it) as the workbook's RGB.
std::uint32_t ExcelColour(int bgr);

// The workbook chart for one of Excel's chart type numbers. False when the
// type cannot be drawn and the nearest flat type stands in for it.
bool ExcelChartType(int chartType, TXlsxChartType& type, bool& markers);

// A data text as a cell: numbers written as the database gives them become
// numbers (a leading zero, a sign "+", blanks or more than 15 digits keep the
// text), "yyyy-mm-dd" dates become dates, everything else stays text (a text
// beginning with "=" included).
TXlsxCell DataTextCell(int col, const std::string& text, int style);

// How many records of a data set fit on a worksheet from its anchor: rows
// for a data set written down, columns for one written across; -1 when the
// anchor is off the sheet (the data set is not written).
int WorksheetRecordLimit(const TOutputObject& object);

// The refusal of an output object that would need more rows (or columns)
// than a worksheet holds.
std::string WorksheetLimitMessage(const std::string& objectName, bool rows);
