#pragma once
// Reading .xlsx workbooks: what the writer writes and what a spreadsheet
// program saves back (shared and inline strings, numbers, booleans, formulas,
// dates, styles, column and row sizes, panes, auto filter, conditional
// formats, centre header and footer, charts). A sheet's cells are never read
// as one document: the sheet keeps a reference into the file and its rows are
// streamed in batches whenever the sheet is written or its cells are asked
// for. Content the model does not hold (images, comments, merged cells ...)
// is dropped with a warning in the log.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/xlsx/ksXlsxWorkbook.h"

// How much of a sheet is held at once while it is read: the bytes unpacked
// at a time (a batch of rows is parsed once it holds that much), and the
// largest row or shared string held whole (a larger one is refused). Files
// are read with these bounds;
// the fuzz target reads with small ones as well, so that its small inputs
// reach the ends of batches.
struct TXlsxReadBounds {
  std::size_t ChunkSize = std::size_t{256} * 1024;
  std::size_t MaxElement = std::size_t{64} * 1024 * 1024;
};

// Reads the workbook file. Raises EXlsxError when the file cannot be read or
// is not a workbook. Parts may be written in UTF-8 or UTF-16 (with its byte
// order mark).
std::unique_ptr<TXlsxWorkbook> LoadXlsxWorkbook(const std::string& fileName,
                                                const TXlsxReadBounds& bounds = TXlsxReadBounds());

// The workbook at fileName, or a new workbook with one sheet "Sheet1" when
// the file does not exist or is not a zip archive (the latter is logged; the
// next save replaces it). existed tells which.
std::unique_ptr<TXlsxWorkbook> OpenXlsxWorkbook(const std::string& fileName, bool& existed);

// Points every sheet of the workbook at its cells in fileName (a file just
// written from this workbook) and forgets the cells held in memory.
void AttachStoredCells(TXlsxWorkbook& workbook, const std::string& fileName);
