/*
 * Both sides of a comparison are reduced to the same kind of text: ExpectedDemoRows walks the
 * generated records, ReadDemoRows queries a table, and the two share TDemoRowBuilder and the date
 * and number formatters. Lines match only if each builder chain adds its fields in the table's
 * column order and the records stand in the order the query sorts by.
 */
#pragma once
// The demo data as text rows, table by table, so that what an engine holds can
// be compared with what the generator made: one line per row, values joined
// by "|", dates as yyyy-mm-dd, numbers in their shortest exact form, NULL for
// null.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"
#include "tools/demogen/uDemoData.h"
#include "tools/demogen/uDemoDatabase.h"

using TDemoRows = std::vector<std::string>;

inline std::string DemoDateText(int day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(TDateTime(day), y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// Seventeen significant digits tell any two different doubles apart. Whole numbers print without a
// decimal point, so 42.0 gives "42", while 0.1 gives "0.10000000000000001"; this does no harm, as
// both sides are formatted here.
inline std::string DemoNumberText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Integer and Float share one formatter, so a column gives the same text whichever kind an engine
// returns: 5 and 5.0 both become "5". A date's time of day is cut off by the cast to whole days.
inline std::string DemoValueText(const Variant& value) {
  switch (value.Kind()) {
  case TVarKind::Null:
  case TVarKind::Empty:
    return "NULL";
  case TVarKind::DateTime:
    return DemoDateText(static_cast<int>(value.AsDateTime().Val));
  case TVarKind::Integer:
    return DemoNumberText(static_cast<double>(value.AsInteger()));
  case TVarKind::Float:
    return DemoNumberText(value.AsFloat());
  default:
    return value.AsString();
  }
}

// Collects one row's line through chained calls: Add(7).Add("x").Text() gives "7|x". An empty text
// stays empty between its separators, which keeps it distinct from NULL.
class TDemoRowBuilder {
public:
  TDemoRowBuilder& Add(const std::string& text) { return Append(text); }
  TDemoRowBuilder& Add(const char* text) { return Append(text); }
  TDemoRowBuilder& Add(int value) { return Append(DemoNumberText(value)); }
  TDemoRowBuilder& Date(int day) { return Append(DemoDateText(day)); }
  TDemoRowBuilder& Date(const std::optional<int>& day) { return Append(day ? DemoDateText(*day) : "NULL"); }
  // Fractional values belong here and not in Add, whose int overload would cut 2.5 down to 2.
  TDemoRowBuilder& Number(const std::optional<double>& value) {
    return Append(value ? DemoNumberText(*value) : "NULL");
  }
  TDemoRowBuilder& TextOrNull(const std::string& text) { return Append(text.empty() ? "NULL" : text); }
  // Returned by value because the chains run on a temporary builder that is gone at the end of the
  // statement.
  std::string Text() const { return FText; }

private:
  TDemoRowBuilder& Append(const std::string& text) {
    // A flag is used instead of testing for empty text, so that an empty first value still gets
    // its separator: "" then "x" gives "|x", not "x".
    if (!FFirst) FText += "|";
    FText += text;
    FFirst = false;
    return *this;
  }
  std::string FText;
  bool FFirst = true;
};

// What each table should hold, in key order, as the generator made it.
inline std::map<std::string, TDemoRows> ExpectedDemoRows(const TDemoData& data) {
  // Entries appear with their first row, so a table whose list is empty has no key in the map.
  std::map<std::string, TDemoRows> rows;
  for (const TDemoPractice& r : data.Practices)
    rows["PRACTICE"].push_back(
        TDemoRowBuilder().Add(r.PracticeID).Add(r.NationalCode).Add(r.PracticeName).Text());
  // The list is taken by value so that sorting leaves the generator's data untouched.
  auto lookups = [&rows](const char* table, std::vector<TDemoLookup> items) {
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Code < b.Code; });
    for (const TDemoLookup& r : items)
      rows[table].push_back(TDemoRowBuilder().Add(r.Code).Add(r.Description).Text());
  };
  lookups("SEXCODES", data.SexCodes);
  lookups("DEREGREASONS", data.DeregReasons);
  lookups("ISSUETYPES", data.IssueTypes);
  std::vector<TDemoReadCode> readCodes = data.ReadCodes;
  std::sort(readCodes.begin(), readCodes.end(), [](const auto& a, const auto& b) {
    // Term code decides between rows with the same Read code. The comparison is by bytes, so the
    // connection has to sort these columns the same way for the lines to pair up.
    return a.ReadCode != b.ReadCode ? a.ReadCode < b.ReadCode : a.TermCode < b.TermCode;
  });
  for (const TDemoReadCode& r : readCodes)
    rows["READCODES"].push_back(TDemoRowBuilder().Add(r.ReadCode).Add(r.TermCode).Add(r.Description).Text());
  // Not sorted here, like practices, patients, events and issues: their lists must already be in
  // key order.
  for (const TDemoBNFChapter& r : data.BNFChapters)
    rows["BNFCHAPTERS"].push_back(TDemoRowBuilder().Add(r.BNFChapter).Add(r.Description).Text());
  std::vector<TDemoDrug> drugs = data.Drugs;
  std::sort(drugs.begin(), drugs.end(), [](const auto& a, const auto& b) { return a.DrugCode < b.DrugCode; });
  for (const TDemoDrug& r : drugs)
    rows["DRUGCODES"].push_back(TDemoRowBuilder().Add(r.DrugCode).Add(r.DrugName).Add(r.BNFChapter).Text());
  for (const TDemoPatient& r : data.Patients)
    rows["PATIENT"].push_back(TDemoRowBuilder()
                                  .Add(r.PatientID)
                                  .Add(r.NHSNumber)
                                  .Add(r.Forename)
                                  .Add(r.Surname)
                                  .Add(r.Sex)
                                  .Date(r.DateOfBirth)
                                  .Add(r.PracticeID)
                                  .Date(r.RegDate)
                                  .Date(r.DeregDate)
                                  .TextOrNull(r.DeregReason)
                                  .Text());
  for (const TDemoEvent& r : data.Events)
    rows["JOURNAL"].push_back(TDemoRowBuilder()
                                  .Add(r.EventID)
                                  .Add(r.PatientID)
                                  .Date(r.EventDate)
                                  .Add(r.ReadCode)
                                  .Add(r.TermCode)
                                  .Number(r.Value1)
                                  .Number(r.Value2)
                                  .Text());
  for (const TDemoIssue& r : data.Issues)
    rows["MEDICATION"].push_back(TDemoRowBuilder()
                                     .Add(r.IssueID)
                                     .Add(r.PatientID)
                                     .Date(r.IssueDate)
                                     .Add(r.DrugCode)
                                     .Add(r.Quantity)
                                     .Add(r.Dosage)
                                     .Add(r.IssueType)
                                     .Text());
  return rows;
}

// The rows of a table on the connection, in key order.
inline TDemoRows ReadDemoRows(TDBConnection& connection, const TDemoTable& table) {
  TDemoRows rows;
  // SELECT * leaves the column order to the table's definition, so a column added or moved there
  // needs the same change in the matching chain of ExpectedDemoRows.
  auto query = connection.OpenQuery("SELECT * FROM " + table.Name + " ORDER BY " + table.OrderBy);
  // Eof is tested before the first row is read, so an empty table gives an empty list.
  for (; !query->Eof(); query->Next()) {
    TDemoRowBuilder row;
    for (int i = 0; i < query->FieldCount(); ++i)
      row.Add(DemoValueText(query->FieldValue(i)));
    rows.push_back(row.Text());
  }
  return rows;
}
