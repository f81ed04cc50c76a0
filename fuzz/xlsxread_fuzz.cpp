// Workbooks from outside (a report's workbook, a target a run gathers into):
// any bytes written as a .xlsx file and read, every sheet's rows streamed,
// end in a workbook or a reported error, never a crash or a hang (the run's
// -timeout and -rss_limit_mb catch a reader whose time or memory grows
// without bound). Each input is read twice: as files are read, and in
// chunks of 7 bytes with a small bound on one row, so that the small inputs
// reach the ends of batches; when both readings end in a workbook, they
// hold the same sheets and rows.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWorkbook.h"

namespace {

// The workbook's sheets and every row as one text; false when the reading
// ends in an error.
bool ReadWhole(const std::string& path, const TXlsxReadBounds& bounds, std::string& content) {
  content.clear();
  try {
    std::unique_ptr<TXlsxWorkbook> workbook = LoadXlsxWorkbook(path, bounds);
    for (int i = 0; i < workbook->SheetCount(); ++i) {
      TXlsxSheet& sheet = workbook->Sheet(i);
      content += "sheet " + sheet.Name() + "|" + sheet.Header + "|" + sheet.Footer + "\n";
      sheet.ForEachRow([&content](const TXlsxRowData& row) {
        content += std::to_string(row.Row) + " " + std::to_string(row.Height) + (row.Hidden ? " h" : "");
        for (const TXlsxCell& cell : row.Cells) {
          std::uint64_t number = 0;
          std::memcpy(&number, &cell.Number, sizeof number);
          content += " " + std::to_string(cell.Col) + ":" + std::to_string(static_cast<int>(cell.Type)) +
                     ":" + std::to_string(number) + ":" + cell.Text;
        }
        content += "\n";
      });
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (FuzzFolder() / "fuzz.xlsx").string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) FuzzFault("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) FuzzFault("cannot write the input file");
  std::fclose(file);
  std::string whole, batched;
  const bool read = ReadWhole(path, TXlsxReadBounds(), whole);
  TXlsxReadBounds small;
  small.ChunkSize = 7;
  small.MaxElement = 1024;
  if (ReadWhole(path, small, batched) && read && whole != batched)
    FuzzFault("a workbook read in small batches differs from the workbook read as files are");
  return 0;
}
