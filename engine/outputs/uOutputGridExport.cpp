// The writers of grid outputs: the workbook and the CSV, MIQUEST CSV and
// XML files. The workbook writer is not in this build yet; it refuses with
// its failure text so that a run reports which output was not written.

#include <functional>

#include "engine/outputs/uGridFileWriters.h"
#include "engine/outputs/uOutputGrid.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"

namespace {

[[noreturn]] void NotAvailable(const std::string& failure, const std::string& what) {
  throw Exception(failure + "\r\n" + what + " is not available in this build");
}

// Runs a writer; any failure is raised again as the writer's message with
// the cause after it. When the settings keep files in the program database
// the written file is stored there under its name; a store that fails is a
// failure of the writer too.
void WriteFile(const std::string& failure, const std::string& fileName, const std::string& path,
               const std::function<void()>& write) {
  try {
    write();
    if (RequiredQuorinParams().StoreFilesInDB &&
        !RequiredDataModuleSQL().WriteOutputFileFromFile(fileName, path))
      throw Exception("The file " + fileName + " could not be stored in the program database");
  } catch (const std::exception& e) {
    throw Exception(failure + "\r\n" + e.what());
  }
}

} // namespace

void TQueryOutputGrid::ExportExcel() {
  NotAvailable("Error saving file to Excel", "Writing grid outputs to workbooks");
}

void TQueryOutputGrid::ExportCSV() {
  const std::string path = GetCSVFilePath();
  WriteFile("Error saving file as CSV", GetCSVFileName(), path, [this, &path] {
    TQuorinParams& params = RequiredQuorinParams();
    WriteGridCSVFile(*this, path, params.GetExportDelimiter(), params.GetTextQualifier());
  });
}

void TQueryOutputGrid::ExportXML() {
  const std::string path = GetXMLFilePath();
  WriteFile("Error saving file as XML", GetXMLFileName(), path, [this, &path] {
    TQuorinParams& params = RequiredQuorinParams();
    TGridXMLHeader header;
    header.OutputName = GetOutputName();
    header.OutputTime = FormatDateTime("dd/mm/yy hh:nn:ss", Now());
    header.DBType = params.GetHostDBType();
    header.DBVersion = params.GetHostDBVersion();
    header.ApplicationVersion = params.ApplicationVersion;
    WriteGridXMLFile(*this, path, header);
  });
}

void TQueryOutputGrid::ExportMIQUESTCSV() {
  const std::string path = GetCSVFilePath();
  WriteFile("Error saving file as MIQUEST CSV", GetCSVFileName(), path,
            [this, &path] { WriteGridMIQUESTFile(*this, path); });
}
