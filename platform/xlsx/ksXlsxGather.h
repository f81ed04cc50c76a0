#pragma once
// Sheets of saved workbooks gathered into one new workbook part for part:
// each sheet's part goes into the new file as the file it came from holds it,
// still compressed, so gathering a sheet costs neither reading its cells nor
// writing them again. The parts are taken into memory when the sheets are
// added, so the workbook's file may be written again in between.

#include <memory>
#include <string>
#include <vector>

#include "platform/xlsx/ksXlsxWorkbook.h"

class TXlsxSheetGatherer {
public:
  TXlsxSheetGatherer();
  ~TXlsxSheetGatherer();
  TXlsxSheetGatherer(const TXlsxSheetGatherer&) = delete;
  TXlsxSheetGatherer& operator=(const TXlsxSheetGatherer&) = delete;

  // Takes every sheet of the workbook, in order, under the new names (one per
  // sheet). Only a workbook whose sheets are all as its file holds them
  // (saved, nothing set since), without charts or filters, whose file has no
  // shared strings, no parts that belong to a sheet and the same styles as the
  // first workbook taken, can be taken: otherwise nothing is taken and the
  // result is false.
  bool Add(const TXlsxWorkbook& workbook, const std::vector<std::string>& newNames);
  int SheetCount() const { return static_cast<int>(FSheets.size()); }
  // Writes the sheets taken as a new workbook at fileName (through a safe
  // save), the first sheet active. Raises EXlsxError.
  void Save(const std::string& fileName);
  // Copies the sheets taken, under their new names, into a workbook model.
  void CopyInto(TXlsxWorkbook& target);

private:
  struct TBook;
  struct TSheet {
    int Book = 0;
    std::string PartName;
    std::string SourceName;
    std::string NewName;
    bool Selected = false;
  };
  std::vector<std::unique_ptr<TBook>> FBooks;
  std::vector<TSheet> FSheets;
};
