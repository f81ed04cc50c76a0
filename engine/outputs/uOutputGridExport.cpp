// The writers of grid outputs as CSV, MIQUEST CSV and XML files (the
// workbook's is in uOutputGridExcel.cpp).

#include <functional>

#include "engine/outputs/uGridFileWriters.h"
#include "engine/outputs/uOutputGrid.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"

namespace {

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
