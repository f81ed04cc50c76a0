// Cost of reading a sheet's rows as one element or one run between elements
// grows: a workbook whose sheet holds one row of N KiB of cells (varied
// texts, packed), and one whose sheet holds a run of N KiB of blanks between
// two rows (stored unpacked, so within the packing bound), read through
// LoadXlsxWorkbook and its cells, at N, 4N and 16N KiB.
//   xlsxread_bench [KiB] [rounds] [folder]

#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/BenchGrowth.h"
#include "platform/xlsx/ksXlsxReader.h"

namespace {

void WriteWorkbook(const std::string& file, const std::string& sheet, bool packed) {
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Big\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet}};
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) std::exit(1);
  for (const auto& [name, text] : parts) {
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), src, 0);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), packed ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
  }
  if (zip_close(zip) != 0) std::exit(1);
}

const std::string Open =
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";

double ReadAll(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TXlsxWorkbook> book = LoadXlsxWorkbook(file);
  if (!book->Sheet(0).FindCell(0, 0)) std::exit(2);
  return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
  const long kib = argc > 1 ? std::atol(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string folder = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
  const std::string file = folder + "/xlsxread_bench.xlsx";
  ReportGrowth("One row of N KiB of cells, packed", "KiB", kib, rounds, [&file](long size) {
    std::string row = "<row r=\"1\">";
    unsigned seed = 1;
    for (long c = 0; row.size() < static_cast<std::size_t>(size) * 1024; ++c) {
      std::string text;
      for (int k = 0; k < 40; ++k) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>('a' + (seed >> 16) % 26);
      }
      row += "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    }
    WriteWorkbook(file, Open + row + "</row></sheetData></worksheet>", true);
    return ReadAll(file);
  });
  ReportGrowth("A run of N KiB of blanks between two rows, stored", "KiB", kib, rounds, [&file](long size) {
    WriteWorkbook(file,
                  Open + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>" +
                      std::string(static_cast<std::size_t>(size) * 1024, ' ') +
                      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row></sheetData></worksheet>",
                  false);
    return ReadAll(file);
  });
  std::filesystem::remove(file);
  return 0;
}
