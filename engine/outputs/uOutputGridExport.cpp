// The writers of grid outputs as CSV, MIQUEST CSV and XML files (the
// workbook's is in uOutputGridExcel.cpp). This build has none of them yet;
// each refuses with its writer's failure text so that a run reports which
// output was not written.

#include "engine/outputs/uOutputGrid.h"

namespace {

[[noreturn]] void NotAvailable(const std::string& failure, const std::string& what) {
  throw Exception(failure + "\r\n" + what + " is not available in this build");
}

} // namespace

void TQueryOutputGrid::ExportCSV() {
  NotAvailable("Error saving file as CSV", "Writing grid outputs as CSV files");
}

void TQueryOutputGrid::ExportXML() {
  NotAvailable("Error saving file as XML", "Writing grid outputs as XML files");
}

void TQueryOutputGrid::ExportMIQUESTCSV() {
  NotAvailable("Error saving file as MIQUEST CSV", "Writing grid outputs as MIQUEST CSV files");
}
