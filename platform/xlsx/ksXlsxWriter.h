#pragma once
// Writing .xlsx workbooks. Rows stream from each sheet's layers straight into
// the file (nothing of a sheet is held beyond the row at hand), the file is
// written under a temporary name and replaces the old one only when
// complete. Widths of auto-fitted columns are estimated from the texts
// written.

#include <string>

#include "platform/xlsx/ksXlsxWorkbook.h"

// Writes the workbook to fileName; afterwards the sheets read their cells
// from the new file. Raises EXlsxError naming the cause; the file at fileName
// is then unchanged.
void SaveXlsxWorkbook(TXlsxWorkbook& workbook, const std::string& fileName);

// The width in characters that a column showing text needs, for a font size.
double EstimateColumnWidth(const std::string& text, double fontSize);

// The workbook writer built in and its version, as About shows it
// ("libxlsxwriter 1.1.4": the library the program runs with).
std::string XlsxWriterVersion();
