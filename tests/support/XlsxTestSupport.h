#pragma once
// Looking inside written workbooks without our own reader: the XML text of a
// part straight out of the zip, and what an independent reader (openpyxl,
// from Debian's python3-openpyxl) finds in the file.

#include <zip.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

// The text of one part of a zip file; empty when the part is missing.
inline std::string ReadZipPart(const std::string& zipFile, const std::string& part) {
  int error = 0;
  zip_t* zip = zip_open(zipFile.c_str(), ZIP_RDONLY, &error);
  if (!zip) return {};
  std::string text;
  if (zip_file_t* file = zip_fopen(zip, part.c_str(), 0)) {
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
  }
  zip_discard(zip);
  return text;
}

// One line per sheet ("sheet <name>") followed by one line per non-empty cell
// in row order: "<ref> <type> <value>", where type is n (number, printed with
// repr), s (text), b (boolean), d (date, printed yyyy-mm-dd) or f (formula,
// printed with its "="). Hidden columns and headings are listed too.
inline std::string OpenpyxlDump(const std::string& file) {
  static const char* script = R"PY(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    print("sheet " + ws.title)
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            if v is None:
                continue
            if isinstance(v, bool):
                print(c.coordinate, "b", v)
            elif isinstance(v, datetime.datetime):
                print(c.coordinate, "d", v.strftime("%Y-%m-%d"))
            elif isinstance(v, (int, float)):
                print(c.coordinate, "n", repr(float(v)))
            elif isinstance(v, str) and c.data_type == "f":
                print(c.coordinate, "f", v)
            else:
                print(c.coordinate, "s", v)
)PY";
  TTempDir dir;
  std::string scriptFile = dir.File("dump.py");
  WriteFileBytes(scriptFile, script);
  std::string command = "/usr/bin/python3 '" + scriptFile + "' '" + file + "' 2>&1";
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "popen failed";
  std::array<char, 4096> buffer;
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()))
    output += buffer.data();
  return output;
}
