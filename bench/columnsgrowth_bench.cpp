// Cost of a result's columns as they grow: N columns of one name made
// distinct (every result set of every driver and every dataset file read
// does it), a dataset file of N fields of one name read, and a dataset file
// of N distinct fields and 8 rows read (each row's cells), at N, 4N and 16N.
// Each outcome is checked against the names and values it must give; the
// cost must grow by at most 6 times for each step of 4 (linear: 4,
// quadratic: 16).
//   columnsgrowth_bench [--check] [N] [rounds]
// --check runs the checks once at a small size (the goal is printed, not held).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchGrowth.h"
#include "hostdb/ksClientDataSetXML.h"
#include "platform/db/ksDBTypes.h"

namespace {

const double Goal = 6;
const int Rows = 8;

// The name the n-th (from 0) of the columns named F must get.
std::string MadeName(long n) {
  return n == 0 ? std::string("F") : "F_" + std::to_string(n);
}

[[noreturn]] void Wrong(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double MakeUnique(long count) {
  TFieldDefs defs(static_cast<std::size_t>(count));
  for (TFieldDef& def : defs)
    def.Name = "F";
  const auto start = std::chrono::steady_clock::now();
  MakeFieldNamesUnique(defs);
  const double seconds = Seconds(start);
  for (long n = 0; n < count; ++n)
    if (defs[static_cast<std::size_t>(n)].Name != MadeName(n))
      Wrong("Column " + std::to_string(n) + " of " + std::to_string(count) + " was named " +
            defs[static_cast<std::size_t>(n)].Name);
  return seconds;
}

// A dataset file of `count` string fields named by name(n), and Rows rows
// whose cell n is "r.n" (row r).
template <typename Name> std::string DataPacket(long count, Name name) {
  std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (long n = 0; n < count; ++n)
    xml += "<FIELD attrname=\"" + name(n) + "\" fieldtype=\"string\" WIDTH=\"20\"/>";
  xml += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int r = 0; r < Rows; ++r) {
    xml += "<ROW";
    for (long n = 0; n < count; ++n)
      xml += " " + name(n) + "=\"" + std::to_string(r) + "." + std::to_string(n) + "\"";
    xml += "/>";
  }
  return xml + "</ROWDATA></DATAPACKET>";
}

double Load(TClientDataSet& dataSet, const std::string& xml) {
  const auto start = std::chrono::steady_clock::now();
  LoadClientDataSetFromXML(dataSet, xml);
  return Seconds(start);
}

double LoadSameNamed(long count) {
  // One name: every field reads the row's one attribute F (its first cell).
  std::string xml =
      "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (long n = 0; n < count; ++n)
    xml += "<FIELD attrname=\"F\" fieldtype=\"string\" WIDTH=\"20\"/>";
  xml += "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW F=\"only\"/></ROWDATA></DATAPACKET>";
  TClientDataSet dataSet;
  const double seconds = Load(dataSet, xml);
  if (dataSet.FieldCount() != count || dataSet.RecordCount() != 1) Wrong("The same-named file read wrongly");
  for (long n = 0; n < count; ++n) {
    if (dataSet.GetFieldDefs()[static_cast<std::size_t>(n)].Name != MadeName(n))
      Wrong("Field " + std::to_string(n) + " was named " +
            dataSet.GetFieldDefs()[static_cast<std::size_t>(n)].Name);
    if (VarToStr(dataSet.FieldValue(static_cast<int>(n))) != "only")
      Wrong("Field " + std::to_string(n) + " lost its cell");
  }
  return seconds;
}

double LoadWide(long count) {
  const std::string xml = DataPacket(count, [](long n) { return "C" + std::to_string(n); });
  TClientDataSet dataSet;
  const double seconds = Load(dataSet, xml);
  if (dataSet.FieldCount() != count || dataSet.RecordCount() != Rows) Wrong("The wide file read wrongly");
  int r = 0;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next(), ++r)
    for (long n = 0; n < count; n += 97)
      if (VarToStr(dataSet.FieldValue(static_cast<int>(n))) != std::to_string(r) + "." + std::to_string(n))
        Wrong("Row " + std::to_string(r) + " field " + std::to_string(n) + " read wrongly");
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const long count = argc > 1 ? std::atol(argv[1]) : checkOnly ? 100 : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : checkOnly ? 1 : 5;
  if (count < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: columnsgrowth_bench [--check] [N] [rounds]\n");
    return 2;
  }
  bool met = true;
  met = HoldGrowth(ReportGrowth("N columns of one name made distinct", "columns", count, rounds, MakeUnique),
                   Goal, checkOnly) &&
        met;
  met = HoldGrowth(
            ReportGrowth("Dataset file of N fields of one name read", "fields", count, rounds, LoadSameNamed),
            Goal, checkOnly) &&
        met;
  met =
      HoldGrowth(ReportGrowth("Dataset file of N fields and 8 rows read", "fields", count, rounds, LoadWide),
                 Goal, checkOnly) &&
      met;
  return met ? 0 : 1;
}
