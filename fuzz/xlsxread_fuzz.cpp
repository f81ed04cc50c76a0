// Workbooks from outside (a report's workbook, a target a run gathers into):
// any bytes written as a .xlsx file and read, every sheet's rows streamed,
// end in a workbook or a reported error, never a crash or a hang (the run's
// -timeout and -rss_limit_mb catch a reader whose time or memory grows
// without bound).

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWorkbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (FuzzFolder() / "fuzz.xlsx").string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) FuzzFault("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) FuzzFault("cannot write the input file");
  std::fclose(file);
  try {
    std::unique_ptr<TXlsxWorkbook> workbook = LoadXlsxWorkbook(path);
    std::size_t cells = 0;
    for (int i = 0; i < workbook->SheetCount(); ++i)
      workbook->Sheet(i).ForEachRow([&cells](const TXlsxRowData& row) { cells += row.Cells.size(); });
  } catch (const std::exception&) {
  }
  return 0;
}
