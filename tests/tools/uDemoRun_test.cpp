// The demo reports run through the run engine on both demo data names, in a
// demo setup made in this process: every report completes and its
// query-result file holds what direct counts on the host say it must (the
// temporary tables, the population, the values read into variables, the
// calculated fields); quorin-run drives a run the same way and refuses a
// wrong password; and the start-up installs every layer's services.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/uEngineStart.h"
#include "engine/uPopulations.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uPermissions.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostPasswords.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "platform/hostif/uLocalHostDatabase.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/FixedClock.h"
#include "tests/support/XlsxTestSupport.h"
#include "tests/tools/DemoRunSupport.h"

namespace fs = std::filesystem;

namespace {

// The demo data's "today", so that system values agree with the data.
TDateTime DemoNow() {
  // A date value counts whole days, so the added 0.5 makes this noon of 31 March 2025. The same
  // day closes the audit period that the checks below use.
  return TDateTime(EncodeDate(2025, 3, 31).Val + 0.5);
}

// A text that is not a whole number fails the test but does not stop it, so a caller goes on
// comparing with the value returned here.
int64_t Number(const std::string& text) {
  int64_t value = 0;
  EXPECT_TRUE(TryStrToInt(text, value)) << "'" << text << "'";
  return value;
}

// The months from year 0 of a date value of a result file (yyyymmdd).
int MonthNumber(const std::string& text) {
  // 20241115 gives 2024 * 12 + 11 = 24299. Adding 6 gives 24305, which is 2025 * 12 + 5 for May
  // 2025, so adding months works across a year end. The day is left out.
  return static_cast<int>(Number(text.substr(0, 4)) * 12 + Number(text.substr(4, 2)));
}

// The same of a date in the short date form (dd/mm/yyyy): the text a
// calculated date takes in its placeholder's text column.
int ShortDateMonthNumber(const std::string& text) {
  // The result is on the same scale as MonthNumber, so a date in either form can be compared:
  // 15/05/2025 gives 24305, as 20250515 does there.
  int year = 0, month = 0, day = 0;
  DecodeDate(StrToDate(text), year, month, day);
  return year * 12 + month;
}

// Runs one report in its constructor and keeps the query object afterwards, because the checks
// still need its statements, parameters, outputs and registered temporary tables. What Rows
// returns refers into Result, so it must not be used after this object is gone.
class TReportRun {
public:
  // The order matters: the query is opened before its statements are counted, and the result file
  // is read only after Run has returned. If the report does not open, the failure is recorded and
  // the fields keep their initial values, so Completed stays false. ADD_FAILURE is used because
  // googletest's fatal assertions do not work in a constructor.
  TReportRun(const std::string& name) : Query(std::make_unique<TVexaQuery>()) {
    Query->SetSQLName(name);
    if (!Query->Open()) {
      ADD_FAILURE() << "cannot open " << name;
      return;
    }
    Count = Query->GetStatements().GetCount();
    // The handler has to be in place before Run, or the first statements would go unrecorded. It
    // captures this, so the object must stay at its address; the test keeps it behind a unique_ptr
    // and passes only the pointer on.
    Query->OnStatementChange = [this](TVexaQuery& query) { Progress.push_back(query.CurrentStatementIndex); };
    Completed = Query->Run(true);
    Result = ReadResultFile(Query->GetResultFilePath());
  }

  // The rows of the DataSet statement with that description.
  const std::vector<std::map<std::string, std::string>>& Rows(const std::string& description) const {
    // An empty list that outlives the call, so that a reference can be returned even when no set
    // is found. The caller then fails on its row count and does not read a dangling reference.
    static const std::vector<std::map<std::string, std::string>> none;
    const TStatementList& statements = Query->GetStatements();
    for (int i = 0; i < statements.GetCount(); ++i) {
      const TStatement& statement = *statements.GetItem(i);
      // The description is looked up in the query's statements, and the statement's GUID then
      // leads to its set in the result file. A statement with the right description but without a
      // set does not end the search; the next one with that description is tried.
      if (statement.GetDescription() != description) continue;
      for (const TResultSet& set : Result.Sets)
        if (set.StatementGUID == statement.GetGUIDText()) return set.Rows;
    }
    ADD_FAILURE() << "no result set for " << description;
    return none;
  }

  // Reads the parameter as the finished run left it, which shows what a statement stored in it. A
  // missing parameter fails the test and gives -1, which cannot equal a count.
  int64_t Variable(const std::string& name) const {
    const TQueryParameter* parameter = Query->GetParameters().FindByName(name);
    if (!parameter) {
      ADD_FAILURE() << "no parameter " << name;
      return -1;
    }
    return Number(parameter->Value1Text());
  }

  std::unique_ptr<TVexaQuery> Query;
  // Taken after opening and before the run; 0 when the report did not open.
  int Count = 0;
  // Statement indexes from 0 in the order they were announced, repeats included, so a statement
  // that is skipped, repeated or out of order shows up in the comparison with 0 to Count - 1.
  std::vector<int> Progress;
  bool Completed = false;
  TResultFile Result;
};

// Each row must hold the field: at() throws for a missing one, so a column that came out empty
// cannot pass as 0.
int64_t Sum(const std::vector<std::map<std::string, std::string>>& rows, const std::string& field) {
  int64_t sum = 0;
  for (const auto& row : rows)
    sum += Number(row.at(field));
  return sum;
}

// What the generated data says about the patients registered now who have a
// code of the family (a prefix, or exact codes): the last reading of the code
// measured in the period and the lowest values read that day, by NHS number.
struct TLastReading {
  // The whole day number of the event, comparable with the Val of an encoded date.
  int Day = 0;
  double Value1 = 0;
  double Value2 = 0;
};

// Works in two passes. The first makes an entry without a reading for each registered patient who
// has one of the codes, whatever its date; the second fills in readings within the period. The
// size of the map is therefore the size of the register, and an entry still empty means a patient
// on the register who was not measured in the period. Both from and to belong to the period.
std::map<std::string, std::optional<TLastReading>> LastReadings(const TDemoData& data,
                                                                const std::vector<std::string>& codes,
                                                                bool prefix, const std::string& reading,
                                                                int from, int to) {
  std::map<int, const TDemoPatient*> registered;
  for (const TDemoPatient& patient : data.Patients)
    if (!patient.DeregDate) registered[patient.PatientID] = &patient;
  std::map<std::string, std::optional<TLastReading>> result;
  for (const TDemoEvent& event : data.Events) {
    if (!registered.count(event.PatientID)) continue;
    // The index operator makes the entry if it is not there and leaves an existing one alone, so
    // several matching codes still give one entry. As a prefix, C10 accepts C10E. and C10F. alike.
    for (const std::string& code : codes)
      if (prefix ? event.ReadCode.rfind(code, 0) == 0 : event.ReadCode == code)
        result[registered[event.PatientID]->NHSNumber];
  }
  for (const TDemoEvent& event : data.Events) {
    if (event.ReadCode != reading || event.EventDate < from || event.EventDate > to) continue;
    if (!registered.count(event.PatientID)) continue;
    auto found = result.find(registered[event.PatientID]->NHSNumber);
    if (found == result.end()) continue;
    std::optional<TLastReading>& last = found->second;
    // A reading without a value counts as 0, and so can become the lowest of its day.
    const double value1 = event.Value1.value_or(0), value2 = event.Value2.value_or(0);
    // A later day replaces the reading, an earlier one is ignored, so the events may come in any
    // order. On the same day the two values are lowered separately: 150/85 and 138/92 give 138/85,
    // which is within 140/90 although neither reading is.
    if (!last || event.EventDate > last->Day)
      last = TLastReading{event.EventDate, value1, value2};
    else if (event.EventDate == last->Day) {
      last->Value1 = std::min(last->Value1, value1);
      last->Value2 = std::min(last->Value2, value2);
    }
  }
  return result;
}

// Writes a day number as the result files write dates, with zeros in front of short months and
// days, so that both can be compared as text: 1 April 2024 becomes 20240401.
std::string DayText(int day) {
  int year = 0, month = 0, date = 0;
  DecodeDate(TDateTime(day), year, month, date);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, date);
  return text;
}

// The parameter is the data name to log in to, so the whole test runs once on each demo host.
class DemoRunTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(DemoRunTest, EveryDemoReportRunsThroughTheEngine) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  ASSERT_GE(setup.Reports.size(), 6u);
  // Today's date decides the age limit of the flu report, the ages and the RUNDATE column, while
  // the direct counts below use fixed dates. The clock must be set before the first report runs,
  // or the two sides would disagree.
  TFixedClock clock(DemoNow());
  TToolSession session;
  session.Login(GetParam(), TDemoRunSetup::Login, TDemoRunSetup::Password);
  // Fetched after the login, which chooses the host by the data name. The lambdas below keep a
  // reference to it, and the reports work through the same session, so the session is declared
  // before them and outlives them.
  THostDataBase& host = HostDB(session.Params());
  TDataModuleSQL& dataModule = session.DataModule();
  auto count = [&host](const std::string& sql) { return host.HostGetIntegerFromSQL(sql); };
  // The two hosts are different database engines, so the literal is written for the engine logged
  // in to.
  auto date = [&host](int y, int m, int d) { return DateToSQLLiteral(host.IntDBType, EncodeDate(y, m, d)); };
  const std::string auditPeriod = " BETWEEN " + date(2024, 4, 1) + " AND " + date(2025, 3, 31);
  // The audit period again as day numbers, for LastReadings. It has to match the SQL text above,
  // since counts from SQL and readings from the generated data are compared with the same rows.
  const int auditFrom = static_cast<int>(EncodeDate(2024, 4, 1).Val);
  const int auditTo = static_cast<int>(EncodeDate(2025, 3, 31).Val);
  const std::string registered = "SELECT PATIENTID FROM PATIENT WHERE DEREGDATE IS NULL";

  // Every report: all statements announced in order, a complete run, no
  // warnings, and a result file of the query with one set per DataSet statement.
  auto run = [&](const std::string& name) {
    SCOPED_TRACE(name);
    // The lambda returns a value, so only non-fatal checks can be used in it. The report is handed
    // back alive for the checks that are particular to it.
    auto report = std::make_unique<TReportRun>(name);
    EXPECT_TRUE(report->Completed);
    EXPECT_TRUE(report->Query->RunWarnings.empty());
    std::vector<int> all(static_cast<std::size_t>(report->Count));
    for (int i = 0; i < report->Count; ++i)
      all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(all, report->Progress);
    EXPECT_TRUE(fs::is_regular_file(report->Query->GetResultFilePath()));
    EXPECT_EQ(report->Query->GetGUIDText(), report->Result.QueryGUID);
    int dataSets = 0;
    // Statements of other types are announced as well but have no set in the file, so the number
    // of sets is compared with this count and not with Count.
    for (int i = 0; i < report->Count; ++i)
      if (report->Query->GetStatements().GetItem(i)->StatementType == stDataSet) ++dataSets;
    EXPECT_GE(dataSets, 1);
    EXPECT_EQ(static_cast<std::size_t>(dataSets), report->Result.Sets.size());
    return report;
  };
  // Each block adds the report it ran. The last check compares this with the registered reports,
  // so a report added to the demo without a block here fails the test.
  std::set<std::string> checked;

  {
    const auto report = run("Diabetes register");
    checked.insert("Diabetes register");
    // Gives one row for each matching journal entry, so a patient with several C10 codes appears
    // more than once. This is why the counts built on it use DISTINCT.
    const std::string diabetics =
        "SELECT PATIENTID FROM JOURNAL WHERE READCODE LIKE 'C10%' AND PATIENTID IN (" + registered + ")";
    const auto& rows = report->Rows("The register with the last HbA1c");
    const int64_t registerSize = count("SELECT COUNT(DISTINCT PATIENTID) FROM (" + diabetics + ") X");
    EXPECT_GT(registerSize, 0);
    EXPECT_EQ(registerSize, static_cast<int64_t>(rows.size()));
    // The register's feed beside the result file, a header and a line each;
    // its hit list fills the host's search with the same patients.
    ASSERT_EQ(4, report->Query->GetOutputs().GetCount());
    // The outputs are found by position, which the count above makes valid. If their order in the
    // report changes, the cast gives null and the assertions stop the test before either pointer
    // is used.
    auto* feed = dynamic_cast<TQueryDatasetExport*>(report->Query->GetOutputs().GetItem(1));
    auto* search = dynamic_cast<TQueryOutputHitlist*>(report->Query->GetOutputs().GetItem(2));
    ASSERT_NE(nullptr, feed);
    ASSERT_NE(nullptr, search);
    EXPECT_EQ(fs::path(report->Query->GetResultFilePath()).parent_path(),
              fs::path(feed->GetCSVFilePath()).parent_path());
    const std::string feedText = ReadFileBytes(feed->GetCSVFilePath());
    EXPECT_EQ(0u, feedText.find("\"PATIENTID\",\"NHSNUMBER\","));
    // Counts line ends: a register of 12 patients must give 13, one of them for the heading line.
    EXPECT_EQ(registerSize + 1, static_cast<int64_t>(std::count(feedText.begin(), feedText.end(), '\n')));
    EXPECT_EQ("Diabetes register", search->GetSearchName());
    ASSERT_TRUE(search->Populate());
    EXPECT_EQ(registerSize, search->GetSearch().NoOfHits());
    const int64_t tested = count("SELECT COUNT(DISTINCT PATIENTID) FROM JOURNAL WHERE READCODE = '42W5.' AND "
                                 "EVENTDATE" +
                                 auditPeriod + " AND PATIENTID IN (" + diabetics + ")");
    EXPECT_GT(tested, 0);
    // Each patient's last HbA1c in the period, as generated.
    const auto expected = LastReadings(setup.Data, {"C10"}, true, "42W5.", auditFrom, auditTo);
    EXPECT_EQ(expected.size(), rows.size());
    int64_t withTest = 0;
    for (const auto& row : rows) {
      // Checked first because at() on the next line throws for a patient who is not expected.
      ASSERT_EQ(1u, expected.count(row.at("NHSNUMBER"))) << row.at("NHSNUMBER");
      const std::optional<TLastReading>& last = expected.at(row.at("NHSNUMBER"));
      // A field without a value is absent from the row. The date must therefore be there exactly
      // when the generated data has a reading in the period.
      EXPECT_EQ(last.has_value(), row.count("LASTHBA1CDATE") == 1) << row.at("NHSNUMBER");
      if (last && row.count("LASTHBA1CDATE")) {
        EXPECT_EQ(DayText(last->Day), row.at("LASTHBA1CDATE"));
        EXPECT_EQ(static_cast<int64_t>(last->Value1), Number(row.at("LASTHBA1C")));
      }
      // The calculated fields: the name joined, the age in years, the date due.
      EXPECT_EQ(row.at("FORENAME") + " " + row.at("SURNAME"), row.at("PATIENTNAME"));
      const int64_t born = Number(row.at("DATEOFBIRTH").substr(0, 4));
      // Only the years are subtracted, so the result can be one too high: someone born in
      // September 1960 gives 65 but is still 64 on 31 March 2025.
      EXPECT_NEAR(2025 - born, Number(row.at("AGE")), 1);
      // Without a last test there is no due date either, and the checks after this would read
      // fields that the row does not have.
      if (row.count("LASTHBA1CDATE") == 0) {
        EXPECT_EQ(0u, row.count("NEXTHBA1CDUE"));
        continue;
      }
      ++withTest;
      // The due date lies six months after the last test. Only the months are compared, so the day
      // may differ where the later month is shorter.
      EXPECT_EQ(MonthNumber(row.at("LASTHBA1CDATE")) + 6, ShortDateMonthNumber(row.at("NEXTHBA1CDUE")));
      EXPECT_GE(Number(row.at("LASTHBA1C")), 35);
    }
    EXPECT_EQ(tested, withTest);
    // Its grid output wrote the register as a CSV file beside the result file:
    // a title, the headings, then one line per patient in the rows' order.
    const std::vector<std::string>& files = report->Query->GetOutputFileList();
    const auto csv = std::find_if(files.begin(), files.end(), [](const std::string& file) {
      return fs::path(file).filename() == "Diabetes register_Register.csv";
    });
    ASSERT_NE(files.end(), csv);
    std::vector<std::string> lines;
    // Splitting at the line feed alone leaves the carriage return at the end of a line, which the
    // comparison of the headings expects.
    SplitText(ReadFileBytes(*csv), '\n', lines);
    ASSERT_EQ(rows.size() + 2, lines.size());
    // The title holds the delimiter, so it is qualified.
    EXPECT_EQ(0u, lines[0].find("\"Diabetes register, HbA1c from ")) << lines[0];
    EXPECT_EQ("NHS number,Name,Sex,Age,Diagnosed,Last HbA1c date,Last HbA1c,Next HbA1c due\r", lines[1]);
    // Row i stands on line i + 2, after the title and the headings. The NHS number starts at
    // position 0, or at 1 when the field is in quotes; a number that is not found gives the
    // largest size value and fails too.
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_LE(lines[i + 2].find(rows[i].at("NHSNUMBER") + (lines[i + 2][0] == '"' ? "\"," : ",")), 1u)
          << lines[i + 2];
    // Its temporary tables are registered under the query until it goes.
    EXPECT_EQ(2, dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM KSSQLTEMPTABLES WHERE GUID = '" +
                                              report->Query->GetGUIDText() + "'"));
  }

  {
    const auto report = run("Hypertension blood pressure control");
    checked.insert("Hypertension blood pressure control");
    // These codes are matched exactly, so LastReadings is called below with the same two codes and
    // prefix false. The lists have to change together.
    const std::string hypertensives =
        "SELECT PATIENTID FROM JOURNAL WHERE READCODE IN ('G2...', 'G20..') AND "
        "PATIENTID IN (" +
        registered + ")";
    const int64_t registerSize = count("SELECT COUNT(DISTINCT PATIENTID) FROM (" + hypertensives + ") X");
    const int64_t recorded =
        count("SELECT COUNT(DISTINCT PATIENTID) FROM JOURNAL WHERE READCODE = '246..' AND "
              "EVENTDATE" +
              auditPeriod + " AND PATIENTID IN (" + hypertensives + ")");
    EXPECT_GT(registerSize, 0);
    // INTO VARIABLES filled the parameters that the later statements read.
    EXPECT_EQ(registerSize, report->Variable("RegisterSize"));
    const int64_t atTarget = report->Variable("AtTarget");
    // At target: the lowest readings of the last day with a reading, 140/90 or under.
    int64_t expectedAtTarget = 0;
    // Counted from the generated data and not by SQL, as a check independent of the report's own
    // query. A patient without a reading in the period is not at target.
    for (const auto& [nhsNumber, last] :
         LastReadings(setup.Data, {"G2...", "G20.."}, false, "246..", auditFrom, auditTo))
      if (last && last->Value1 <= 140 && last->Value2 <= 90) ++expectedAtTarget;
    EXPECT_GT(expectedAtTarget, 0);
    EXPECT_EQ(expectedAtTarget, atTarget);
    EXPECT_LE(atTarget, recorded);
    const auto& summary = report->Rows("Summary");
    ASSERT_EQ(1u, summary.size());
    EXPECT_EQ("Riverside Demo Surgery", summary[0].at("ORGANISATION"));
    EXPECT_EQ(registerSize, Number(summary[0].at("REGISTER")));
    EXPECT_EQ(recorded, Number(summary[0].at("BPRECORDED")));
    EXPECT_EQ(atTarget, Number(summary[0].at("ATTARGET")));
    // Whole-number division drops the remainder: 7 of 9 patients give 700 / 9 = 77.
    EXPECT_EQ(100 * atTarget / registerSize, Number(summary[0].at("PERCENTATTARGET")));
    const auto& notAtTarget = report->Rows("Patients not at target");
    // This list also holds the patients with no reading at all. That is why it is compared with
    // the register and not with the number recorded, and why the loop checks only rows that have a
    // SYSTOLIC field.
    EXPECT_EQ(registerSize - atTarget, static_cast<int64_t>(notAtTarget.size()));
    for (const auto& row : notAtTarget) {
      if (row.count("SYSTOLIC")) {
        EXPECT_TRUE(Number(row.at("SYSTOLIC")) > 140 || Number(row.at("DIASTOLIC")) > 90);
      }
    }
  }

  {
    const auto report = run("Flu vaccination 65 and over");
    checked.insert("Flu vaccination 65 and over");
    // $AGEDATEYRS(65) on the data's today: born on or before 31 March 1960.
    const std::string eligible = registered + " AND DATEOFBIRTH <= " + date(1960, 3, 31);
    const int64_t eligibleCount = count("SELECT COUNT(*) FROM (" + eligible + ") X");
    const int64_t vaccinated = count(
        "SELECT COUNT(DISTINCT PATIENTID) FROM JOURNAL WHERE READCODE = '65E..' AND EVENTDATE BETWEEN " +
        date(2024, 9, 1) + " AND " + date(2025, 3, 31) + " AND PATIENTID IN (" + eligible + ")");
    EXPECT_GT(vaccinated, 0);
    const auto& uptake = report->Rows("Uptake by practice and age band");
    // The sums match the direct counts only if each patient falls into a single practice and age
    // band; one counted in two groups would make the total too high.
    EXPECT_EQ(eligibleCount, Sum(uptake, "ELIGIBLE"));
    EXPECT_EQ(vaccinated, Sum(uptake, "VACCINATED"));
    for (const auto& row : uptake)
      EXPECT_TRUE(row.at("AGEBAND") == "65 to 74" || row.at("AGEBAND") == "75 to 84" ||
                  row.at("AGEBAND") == "85 and over")
          << row.at("AGEBAND");
    // Together with the vaccinated these patients must make up all the eligible ones.
    EXPECT_EQ(eligibleCount - vaccinated,
              static_cast<int64_t>(report->Rows("Eligible patients not vaccinated").size()));
  }

  {
    const auto report = run("Medication by BNF chapter");
    checked.insert("Medication by BNF chapter");
    const std::string issued = " FROM MEDICATION WHERE ISSUEDATE" + auditPeriod;
    const auto& chapters = report->Rows("Issues by chapter");
    EXPECT_EQ(count("SELECT COUNT(*)" + issued), Sum(chapters, "ISSUES"));
    EXPECT_EQ(count("SELECT COUNT(*)" + issued + " AND ISSUETYPE = 'R'"), Sum(chapters, "REPEATS"));
    // The chapter is a column of the drug table, so the issues are joined to it. A chapter without
    // issues in the period must not have a row.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT D.BNFCHAPTER) FROM MEDICATION M JOIN DRUGCODES D ON D.DRUGCODE = "
                    "M.DRUGCODE WHERE M.ISSUEDATE" +
                    auditPeriod),
              static_cast<int64_t>(chapters.size()));
    EXPECT_EQ(count("SELECT COUNT(DISTINCT DRUGCODE)" + issued),
              static_cast<int64_t>(report->Rows("Issues by drug").size()));
  }

  // Set by the next block and compared again in the one for Indicator prevalence, so those two
  // blocks must stay in this order.
  int64_t diabetes = 0;
  {
    const auto report = run("Practice indicators");
    checked.insert("Practice indicators");
    const std::string day = date(2025, 3, 31);
    // The list as it stood on that day: a patient who left on the day itself is no longer on it.
    // This differs from registered, which leaves out everyone with a leaving date, whenever it is.
    const std::string list = "SELECT PATIENTID FROM PATIENT WHERE REGDATE <= " + day +
                             " AND (DEREGDATE IS NULL OR DEREGDATE > " + day + ")";
    const int64_t listSize = count("SELECT COUNT(*) FROM (" + list + ") X");
    diabetes = count(
        "SELECT COUNT(DISTINCT PATIENTID) FROM JOURNAL WHERE READCODE LIKE 'C10%' AND EVENTDATE <= " + day +
        " AND PATIENTID IN (" + list + ")");
    EXPECT_EQ(listSize, report->Variable("ListSize"));
    EXPECT_EQ(diabetes, report->Variable("Diabetes"));
    // The population: its row in the program database and its table, filled.
    TPopulations populations;
    // Loads the populations that belong to this query, so one stored by another query cannot
    // satisfy the checks. The table name is then taken from the population found.
    ASSERT_TRUE(populations.LoadByOwner(report->Query->GetGUIDText()));
    TPopulation* population = populations.FindByName("INDICATORS");
    ASSERT_NE(nullptr, population);
    EXPECT_EQ(4, dataModule.GetIntegerFromSQL("SELECT COUNT(*) FROM " + population->GetTableName()));
    EXPECT_EQ(diabetes, dataModule.GetIntegerFromSQL("SELECT PATIENTS FROM " + population->GetTableName() +
                                                     " WHERE INDICATOR = 'Diabetes'"));
    const auto& rows = report->Rows("The indicators");
    ASSERT_EQ(4u, rows.size());
    for (const auto& row : rows) {
      EXPECT_EQ(listSize, Number(row.at("LISTSIZE")));
      EXPECT_EQ("20250331", row.at("RUNDATE"));
    }
  }

  {
    // Its stored value: one code of the SQL help it iterates over.
    const auto report = run("Condition register");
    checked.insert("Condition register");
    const TConditionRegister expected = ExpectedConditionRegister(setup.Data, {"C10F."});
    ASSERT_FALSE(expected.NHSNumbers.empty());
    std::vector<std::string> patients;
    for (const auto& row : report->Rows("The registered patients with the code"))
      patients.push_back(row.at("NHSNUMBER"));
    // Both are compared as lists, so the order of the rows counts as well as the patients in them.
    // The same goes for the practices below.
    EXPECT_EQ(expected.NHSNumbers, patients);
    std::vector<std::pair<std::string, int>> byPractice;
    for (const auto& row : report->Rows("How many at each practice"))
      byPractice.emplace_back(row.at("PRACTICENAME"), static_cast<int>(Number(row.at("PATIENTS"))));
    EXPECT_EQ(expected.ByPractice, byPractice);
  }

  {
    const auto report = run("Indicator prevalence");
    checked.insert("Indicator prevalence");
    const int64_t today = count("SELECT COUNT(*) FROM PATIENT WHERE DEREGDATE IS NULL");
    EXPECT_EQ(today, report->Variable("CurrentListSize"));
    const auto& rows = report->Rows("Prevalence per 1000");
    ASSERT_EQ(4u, rows.size());
    for (const auto& row : rows) {
      EXPECT_EQ(today, Number(row.at("LISTSIZETODAY")));
      // Uses the list size given with the indicator, not today's, and drops the remainder: 23
      // patients on a list of 400 give 23000 / 400 = 57.
      EXPECT_EQ(1000 * Number(row.at("PATIENTS")) / Number(row.at("LISTSIZE")), Number(row.at("PER1000")));
      if (row.at("INDICATOR") == "Diabetes") {
        EXPECT_EQ(diabetes, Number(row.at("PATIENTS")));
      }
    }
  }

  // Every registered report was run.
  EXPECT_EQ(std::set<std::string>(setup.Reports.begin(), setup.Reports.end()), checked);
}

INSTANTIATE_TEST_SUITE_P(DataNames, DemoRunTest, ::testing::Values(DemoSQLiteDataName, DemoFirebirdDataName),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // googletest accepts only letters, digits and underscores here, so a
                           // data name with other characters could not be used as it is.
                           return std::string(info.param);
                         });

namespace {

struct TCommandResult {
  // Stays -1 unless the command ended normally, so it equals no exit status.
  int Status = -1;
  std::string Output;
  std::string Errors;
};

// Passes the password in the environment and not on the command line. The arguments go to the
// shell as they are, so the caller must quote names with spaces. Each call in the same folder
// overwrites run.out and run.err, and their contents are therefore returned as text.
TCommandResult RunQuorinRun(const TTempDir& folder, const std::string& password,
                            const std::string& arguments) {
  const std::string out = folder.File("run.out"), err = folder.File("run.err");
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 QUORIN_PASSWORD=" + ShellQuote(password) + " " +
                              ShellQuote(QUORIN_RUN_EXE) + " " + arguments + " > " + ShellQuote(out) +
                              " 2> " + ShellQuote(err) + " < /dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out), ReadFileBytes(err)};
}

} // namespace

TEST(DemoRunner, RunsAReportAndPrintsItsResultFile) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  const std::string report = ShellQuote("Medication by BNF chapter");
  // The start of the command line: data name, login and report. The later runs add their parameter
  // values to it.
  const std::string user = std::string(DemoFirebirdDataName) + " " + TDemoRunSetup::Login + " " + report;

  TCommandResult result = RunQuorinRun(setup.Folder, TDemoRunSetup::Password, user);
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("[1/2] Statement 1 (Issues by chapter)\n"))
      << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("[2/2] Statement 2 (Issues by drug)\n")) << result.Output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.Output, match, std::regex("Result file: (.*)\n"))) << result.Output;
  // Copied at once, because the match only holds iterators into result.Output, which the following
  // runs replace.
  const std::string path = match[1].str();
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(setup.Layout.OutputDir(DemoFirebirdDataName), fs::path(path).parent_path().string());
  // One row per BNF chapter with issues in the default period, as generated.
  std::set<std::string> chapters;
  const int from = static_cast<int>(EncodeDate(2024, 4, 1).Val),
            to = static_cast<int>(EncodeDate(2025, 3, 31).Val);
  // Collects the chapters as text, the form in which the result file gives them. Several issues of
  // one chapter leave a single entry, as the report has one row for each.
  for (const TDemoIssue& issue : setup.Data.Issues) {
    if (issue.IssueDate < from || issue.IssueDate > to) continue;
    for (const TDemoDrug& drug : setup.Data.Drugs)
      if (drug.DrugCode == issue.DrugCode) chapters.insert(std::to_string(drug.BNFChapter));
  }
  const TResultFile file = ReadResultFile(path);
  ASSERT_EQ(2u, file.Sets.size());
  ASSERT_EQ(chapters.size(), file.Sets[0].Rows.size());
  for (const auto& row : file.Sets[0].Rows)
    EXPECT_EQ(1u, chapters.count(row.at("BNFCHAPTER")));

  // Parameter values from the command line: one chapter only.
  result =
      RunQuorinRun(setup.Folder, TDemoRunSetup::Password, user + " Chapters=6 IssuePeriod=20240401~20250331");
  ASSERT_EQ(0, result.Status) << result.Output << result.Errors;
  // The file is read again from the first run's path: a later run of the same report writes its
  // result there.
  ASSERT_EQ(2u, ReadResultFile(path).Sets.size());
  ASSERT_EQ(1u, ReadResultFile(path).Sets[0].Rows.size());
  EXPECT_EQ("6", ReadResultFile(path).Sets[0].Rows[0].at("BNFCHAPTER"));

  // A wrong password ends the run before it starts.
  fs::remove(path);
  // The earlier result file was removed just before, so that a file found at this path afterwards
  // could only come from the refused run.
  result = RunQuorinRun(setup.Folder, "not the password", user);
  EXPECT_NE(0, result.Status);
  EXPECT_NE(std::string::npos, result.Errors.find("Login failed")) << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("Result file"));
  EXPECT_FALSE(fs::exists(path));
  // Neither password is anywhere in what the runs wrote: logs, settings, results.
  for (const auto& entry : fs::recursive_directory_iterator(setup.Layout.Root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFileBytes(entry.path().string());
    EXPECT_EQ(std::string::npos, bytes.find("not the password")) << entry.path();
    EXPECT_EQ(std::string::npos, bytes.find(TDemoRunSetup::Password)) << entry.path();
  }

  // A report that is not in the catalogue.
  result = RunQuorinRun(setup.Folder, TDemoRunSetup::Password,
                        std::string(DemoFirebirdDataName) + " " + TDemoRunSetup::Login + " Missing");
  EXPECT_EQ(1, result.Status);
  EXPECT_NE(std::string::npos, result.Errors.find("There is no report Missing in the catalogue"))
      << result.Errors;
}

TEST(DemoRunner, OnlyUsersWithTheRightToUseTheSystemRun) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  {
    // The braces close this database again before quorin-run opens it in its own process.
    TLocalHostDatabase database(setup.Layout.LocalHostDatabaseFile);
    TLocalHostUser user;
    // The right is given to this same number further down.
    user.UserID = 2;
    user.LoginName = "clerk";
    user.Surname = "Clerk";
    user.PasswordHash = HashHostPassword("clerk password", 1000);
    database.WriteUser(user);
  }
  const std::string arguments = std::string(DemoSQLiteDataName) + " clerk " + ShellQuote("Diabetes register");
  TCommandResult result = RunQuorinRun(setup.Folder, "clerk password", arguments);
  EXPECT_EQ(1, result.Status);
  EXPECT_NE(std::string::npos,
            result.Errors.find(
                "You do not have access rights to this system\nPlease talk to your System Administrator"))
      << result.Errors;
  EXPECT_EQ(std::string::npos, result.Output.find("[1/"));

  // An administrator gives the right; the user without it is the one named.
  {
    // Points this process at the setup's folders, so that the right is stored where quorin-run
    // will read it. The session ends with the block, before the next run starts.
    setup.UseFolders();
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    EXPECT_EQ(std::vector<std::string>{"clerk"}, DemoUsersWithout(permUseSystem));
    ASSERT_TRUE(TPermissions().SetFlag(permUseSystem, 2, 1));
    EXPECT_EQ(std::vector<std::string>{}, DemoUsersWithout(permUseSystem));
  }
  result = RunQuorinRun(setup.Folder, "clerk password", arguments);
  EXPECT_EQ(0, result.Status) << result.Output << result.Errors;
  EXPECT_NE(std::string::npos, result.Output.find("Result file: ")) << result.Output;

  // The report's workbook output: formats, a conditional format, an auto
  // filter and a chart over the register, in the report's workbook.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.Output, match, std::regex("Workbook: (.*)\n"))) << result.Output;
  const std::string workbook = match[1].str();
  EXPECT_EQ("Diabetes register.xlsx", fs::path(workbook).filename().string());
  const std::string sheet = ReadZipPart(workbook, "xl/worksheets/sheet1.xml");
  // Row 1 holds the title and row 2 the headings, so the filter starts at A2. The last row depends
  // on the size of the register and is left open.
  EXPECT_TRUE(std::regex_search(sheet, std::regex("<autoFilter ref=\"A2:H[0-9]+\"/>"))) << sheet;
  // The formula is written for row 3, the first with data, and its row part is relative, so each
  // row is judged by its own column G. In the XML the > sign is escaped.
  EXPECT_TRUE(std::regex_search(sheet, std::regex("<cfRule type=\"expression\" dxfId=\"0\" "
                                                  "priority=\"1\"><formula>\\$G3&gt;58</formula>")))
      << sheet;
  EXPECT_NE(std::string::npos, sheet.find("<pane ySplit=\"2\" topLeftCell=\"A3\"")) << sheet;
  const std::string chart = ReadZipPart(workbook, "xl/charts/chart1.xml");
  EXPECT_TRUE(std::regex_search(chart, std::regex("<c:f>'HbA1c'!\\$K\\$3:\\$K\\$[0-9]+</c:f>"))) << chart;
  EXPECT_NE(std::string::npos, chart.find("<a:t>Last HbA1c by patient</a:t>")) << chart;
  const std::string dump = OpenpyxlDump(workbook);
  EXPECT_EQ(0u, dump.find("sheet HbA1c\nA1 s Diabetes register, HbA1c from ")) << dump;
  EXPECT_NE(std::string::npos, dump.find("\nA2 s NHS number\nB2 s Name\n")) << dump;
}

TEST(EngineStart, InstallsEveryLayersServicesUntilItsTokenGoes) {
  TTempDir folder;
  // Set before the parameters and the data module are made, so that they find the temporary
  // folders. The variables stay set for the process after this test.
  setenv("QUORIN_PROGRAM_DIR", folder.File("program").c_str(), 1);
  setenv("QUORIN_CONFIG_DIR", folder.File("config").c_str(), 1);
  TQuorinParams params;
  TDataModuleSQL dataModule;
  // Without them the login refuses to start.
  std::string message;
  int code = 0;
  EXPECT_THROW(dataModule.Login("DemoPractice", "clerk", "pw", message, code), Exception);
  // The services stay installed as long as this token holds them. They are checked as callable
  // here and as empty after Remove.
  THooksToken hooks = InstallEngineServices(params, dataModule);
  EXPECT_TRUE(params.Services.CreateHostInterface);
  EXPECT_TRUE(params.Services.ReleaseHostInterface);
  EXPECT_TRUE(params.Services.ReadHostDatabases);
  EXPECT_TRUE(params.Services.GetHostIDString);
  EXPECT_TRUE(params.Services.ReportError);
  EXPECT_TRUE(dataModule.Services.LoadQueryList);
  EXPECT_TRUE(dataModule.Services.RemoveMissingQueries);
  EXPECT_TRUE(dataModule.Services.DropSessionPopulations);
  EXPECT_NE(nullptr, dataModule.Slots.Find<TPopulations>());
  EXPECT_NE(nullptr, params.Slots.Find<THostDatabaseList>());

  // A host interface object goes with the hooks that release it.
  params.SetDataName("DemoPractice");
  ASSERT_TRUE(params.Services.CreateHostInterface(params, FakeHostSystemClassName));
  ASSERT_NE(nullptr, GetHostInterface(params));
  // Has two effects: the interface object made above is released, and the services are emptied.
  // The release must come while its service is still there.
  hooks.Remove();
  EXPECT_EQ(nullptr, GetHostInterface(params));
  EXPECT_FALSE(params.Services.CreateHostInterface);
  EXPECT_FALSE(params.Services.ReportError);
  EXPECT_FALSE(params.Services.LoadTemplateQueries);
  EXPECT_FALSE(dataModule.Services.LoadQueryList);
  EXPECT_FALSE(dataModule.Services.DropSessionPopulations);
}
