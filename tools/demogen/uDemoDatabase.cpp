/*
 * Turns generated demo data into a database with tables, rows and indexes, on either SQLite or
 * Firebird. Each entry point at the end refuses an existing file, creates and connects to a new
 * one, then hands the open connection to one shared writer. That writer makes the tables with the
 * referred-to ones first, inserts rows in the same order so the foreign keys hold, and adds
 * indexes last. Rows pass through a template that turns each struct into a list of Variants and
 * binds them by position. The engines part ways after loading: SQLite gets extra indexes, Firebird
 * gets its index statistics recounted.
 */
#include "tools/demogen/uDemoDatabase.h"

#include "foundation/ksSysUtils.h"
#include "platform/db/ksFirebirdDriver.h"
#include "platform/db/ksSQLiteDriver.h"

#include <filesystem>
#include <functional>
#include <system_error>

namespace {

// Rows written between commits, so one transaction never grows too large.
constexpr int RowsPerCommit = 20000;

// Both engines run this same SQL, so a change has to be valid in each. A table must stand after
// those it references: MEDICATION needs PATIENT, which needs PRACTICE, SEXCODES and DEREGREASONS.
// The columns that accept NULL are DEREGDATE, DEREGREASON, VALUE1 and VALUE2; a missing value
// anywhere else makes the insert fail.
const char* const TableDDL[] = {
    "CREATE TABLE PRACTICE (PRACTICEID INTEGER NOT NULL PRIMARY KEY, NATIONALCODE VARCHAR(8) NOT NULL, "
    "PRACTICENAME VARCHAR(60) NOT NULL)",
    "CREATE TABLE SEXCODES (SEX CHAR(1) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(30) NOT NULL)",
    "CREATE TABLE DEREGREASONS (DEREGREASON CHAR(1) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(40) NOT NULL)",
    "CREATE TABLE ISSUETYPES (ISSUETYPE CHAR(1) NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(20) NOT NULL)",
    "CREATE TABLE READCODES (READCODE VARCHAR(5) NOT NULL, TERMCODE CHAR(2) NOT NULL, "
    "DESCRIPTION VARCHAR(60) NOT NULL, PRIMARY KEY (READCODE, TERMCODE))",
    "CREATE TABLE BNFCHAPTERS (BNFCHAPTER INTEGER NOT NULL PRIMARY KEY, DESCRIPTION VARCHAR(60) NOT NULL)",
    "CREATE TABLE DRUGCODES (DRUGCODE VARCHAR(8) NOT NULL PRIMARY KEY, DRUGNAME VARCHAR(80) NOT NULL, "
    "BNFCHAPTER INTEGER NOT NULL REFERENCES BNFCHAPTERS (BNFCHAPTER))",
    "CREATE TABLE PATIENT (PATIENTID INTEGER NOT NULL PRIMARY KEY, NHSNUMBER CHAR(10) NOT NULL, "
    "FORENAME VARCHAR(30) NOT NULL, SURNAME VARCHAR(30) NOT NULL, "
    "SEX CHAR(1) NOT NULL REFERENCES SEXCODES (SEX), DATEOFBIRTH DATE NOT NULL, "
    "PRACTICEID INTEGER NOT NULL REFERENCES PRACTICE (PRACTICEID), REGDATE DATE NOT NULL, DEREGDATE DATE, "
    "DEREGREASON CHAR(1) REFERENCES DEREGREASONS (DEREGREASON))",
    "CREATE TABLE JOURNAL (EVENTID INTEGER NOT NULL PRIMARY KEY, "
    "PATIENTID INTEGER NOT NULL REFERENCES PATIENT (PATIENTID), EVENTDATE DATE NOT NULL, "
    "READCODE VARCHAR(5) NOT NULL, TERMCODE CHAR(2) NOT NULL, VALUE1 DOUBLE PRECISION, VALUE2 DOUBLE "
    "PRECISION, "
    "FOREIGN KEY (READCODE, TERMCODE) REFERENCES READCODES (READCODE, TERMCODE))",
    "CREATE TABLE MEDICATION (ISSUEID INTEGER NOT NULL PRIMARY KEY, "
    "PATIENTID INTEGER NOT NULL REFERENCES PATIENT (PATIENTID), ISSUEDATE DATE NOT NULL, "
    "DRUGCODE VARCHAR(8) NOT NULL REFERENCES DRUGCODES (DRUGCODE), QUANTITY INTEGER NOT NULL, "
    "DOSAGE VARCHAR(60) NOT NULL, ISSUETYPE CHAR(1) NOT NULL REFERENCES ISSUETYPES (ISSUETYPE))",
};

// Indexes for the usual searches by date. Firebird indexes every foreign key
// by itself; SQLite needs those indexes spelt out. The journal's date index is
// SQLite's only: Firebird 3 joins a patient's journal through the patient
// index and a date range on it together, and builds the whole range for every
// patient, so a report joining each patient's events up to a date took twenty
// times as long with it.
const char* const CommonIndexes[] = {
    "CREATE INDEX PATIENT_DATEOFBIRTH ON PATIENT (DATEOFBIRTH)",
    "CREATE INDEX MEDICATION_ISSUEDATE ON MEDICATION (ISSUEDATE)",
};
// These cover the foreign keys to patients, practices, Read codes and drugs. The keys to the short
// lookups (sex, deregistration reason, issue type, BNF chapter) get no index here.
const char* const SQLiteIndexes[] = {
    "CREATE INDEX JOURNAL_EVENTDATE ON JOURNAL (EVENTDATE)",
    "CREATE INDEX PATIENT_PRACTICEID ON PATIENT (PRACTICEID)",
    "CREATE INDEX JOURNAL_PATIENTID ON JOURNAL (PATIENTID)",
    "CREATE INDEX JOURNAL_READCODE ON JOURNAL (READCODE, TERMCODE)",
    "CREATE INDEX MEDICATION_PATIENTID ON MEDICATION (PATIENTID)",
    "CREATE INDEX MEDICATION_DRUGCODE ON MEDICATION (DRUGCODE)",
};

// The day numbers already count from the TDateTime epoch, so no offset is added: 45747 becomes 31
// March 2025 with a zero time part.
Variant DateValue(int day) {
  return Variant(TDateTime(static_cast<double>(day)));
}

// Tests whether a value is present, not its size, so a measurement of 0.0 is stored as 0 and an
// absent one as NULL.
template <typename T> Variant OptionalValue(const std::optional<T>& value) {
  return value ? Variant(*value) : Variant::Null();
}

// Needed for columns with a foreign key: NULL is exempt from the key check, while an empty string
// would have to match a lookup row.
Variant TextOrNull(const std::string& text) {
  return text.empty() ? Variant::Null() : Variant(text);
}

// Inserts the rows through one prepared statement, committing now and then.
template <typename Row>
void InsertRows(TDBConnection& connection, const std::string& sql, const std::vector<Row>& rows,
                const std::function<std::vector<Variant>(const Row&)>& values) {
  // The statement is parsed once and run again for each row, so its table must exist by now.
  auto statement = connection.Prepare(sql);
  connection.StartTransaction();
  try {
    int pending = 0;
    for (const Row& row : rows) {
      const std::vector<Variant> rowValues = values(row);
      // Parameters are set by index from 0, not by name, so the values must come in the order the
      // placeholders appear in the SQL.
      for (std::size_t i = 0; i < rowValues.size(); ++i)
        statement->SetParamValue(static_cast<int>(i), rowValues[i]);
      statement->Execute();
      // With 45000 rows this commits after 20000 and 40000, and the commit after the loop takes
      // the last 5000. CommitRetaining keeps the transaction going, so no new StartTransaction is
      // needed.
      if (++pending == RowsPerCommit) {
        connection.CommitRetaining();
        pending = 0;
      }
    }
    // Also closes the transaction when the list was empty or its length an exact multiple of the
    // batch.
    connection.Commit();
  } catch (...) {
    // Undoes the rows since the last commit; earlier batches and tables filled before stay in the
    // database. The exception then goes on to the caller.
    connection.Rollback();
    throw;
  }
}

// Shared by the three code and description tables, whose inserts all name the code first.
std::vector<Variant> LookupValues(const TDemoLookup& row) {
  return {Variant(row.Code), Variant(row.Description)};
}

// Must run before the database is created, so that existing data is never written into. The
// error_code overload of exists reports trouble through its argument instead of throwing.
void RequireNewFile(const std::string& fileName) {
  std::error_code error;
  if (std::filesystem::exists(fileName, error))
    throw Exception("The database file " + fileName + " already exists");
}

} // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Its order repeats that of TableDDL by hand: a new table has to be added in both.
// OrderBy can hold several columns, as for READCODES, ready to follow ORDER BY.
const std::vector<TDemoTable>& DemoTables() {
  static const std::vector<TDemoTable> tables = {
      {"PRACTICE", "PRACTICEID"},
      {"SEXCODES", "SEX"},
      {"DEREGREASONS", "DEREGREASON"},
      {"ISSUETYPES", "ISSUETYPE"},
      {"READCODES", "READCODE, TERMCODE"},
      {"BNFCHAPTERS", "BNFCHAPTER"},
      {"DRUGCODES", "DRUGCODE"},
      {"PATIENT", "PATIENTID"},
      {"JOURNAL", "EVENTID"},
      {"MEDICATION", "ISSUEID"},
  };
  return tables;
}

void WriteDemoDatabase(TDBConnection& connection, const TDemoData& data) {
  for (const char* ddl : TableDDL)
    connection.ExecSQL(ddl);

  // The row type is spelt out because a lambda gives the compiler nothing to deduce the
  // std::function parameter from. The lambdas name their return type since a braced list has none
  // of its own.
  InsertRows<TDemoPractice>(
      connection, "INSERT INTO PRACTICE (PRACTICEID, NATIONALCODE, PRACTICENAME) VALUES (:ID, :CODE, :NAME)",
      data.Practices, [](const TDemoPractice& row) -> std::vector<Variant> {
        return {Variant(row.PracticeID), Variant(row.NationalCode), Variant(row.PracticeName)};
      });
  InsertRows<TDemoLookup>(connection, "INSERT INTO SEXCODES (SEX, DESCRIPTION) VALUES (:CODE, :TEXT)",
                          data.SexCodes, LookupValues);
  InsertRows<TDemoLookup>(connection,
                          "INSERT INTO DEREGREASONS (DEREGREASON, DESCRIPTION) VALUES (:CODE, :TEXT)",
                          data.DeregReasons, LookupValues);
  InsertRows<TDemoLookup>(connection, "INSERT INTO ISSUETYPES (ISSUETYPE, DESCRIPTION) VALUES (:CODE, :TEXT)",
                          data.IssueTypes, LookupValues);
  InsertRows<TDemoReadCode>(
      connection, "INSERT INTO READCODES (READCODE, TERMCODE, DESCRIPTION) VALUES (:CODE, :TERM, :TEXT)",
      data.ReadCodes, [](const TDemoReadCode& row) -> std::vector<Variant> {
        return {Variant(row.ReadCode), Variant(row.TermCode), Variant(row.Description)};
      });
  InsertRows<TDemoBNFChapter>(connection,
                              "INSERT INTO BNFCHAPTERS (BNFCHAPTER, DESCRIPTION) VALUES (:CHAPTER, :TEXT)",
                              data.BNFChapters, [](const TDemoBNFChapter& row) -> std::vector<Variant> {
                                return {Variant(row.BNFChapter), Variant(row.Description)};
                              });
  // Chapters went in just before, as each drug refers to one.
  InsertRows<TDemoDrug>(
      connection, "INSERT INTO DRUGCODES (DRUGCODE, DRUGNAME, BNFCHAPTER) VALUES (:CODE, :NAME, :CHAPTER)",
      data.Drugs, [](const TDemoDrug& row) -> std::vector<Variant> {
        return {Variant(row.DrugCode), Variant(row.DrugName), Variant(row.BNFChapter)};
      });
  // Needs practices, sex codes and deregistration reasons in place. A patient still registered
  // gets NULL for both the date and the reason.
  InsertRows<TDemoPatient>(connection,
                           "INSERT INTO PATIENT (PATIENTID, NHSNUMBER, FORENAME, SURNAME, SEX, DATEOFBIRTH, "
                           "PRACTICEID, REGDATE, DEREGDATE, DEREGREASON) VALUES (:ID, :NHSNUMBER, :FORENAME, "
                           ":SURNAME, :SEX, :DOB, :PRACTICE, :REGDATE, :DEREGDATE, :REASON)",
                           data.Patients, [](const TDemoPatient& row) -> std::vector<Variant> {
                             return {Variant(row.PatientID),
                                     Variant(row.NHSNumber),
                                     Variant(row.Forename),
                                     Variant(row.Surname),
                                     Variant(row.Sex),
                                     DateValue(row.DateOfBirth),
                                     Variant(row.PracticeID),
                                     DateValue(row.RegDate),
                                     row.DeregDate ? DateValue(*row.DeregDate) : Variant::Null(),
                                     TextOrNull(row.DeregReason)};
                           });
  // The Read code and term code are checked as a pair, so an event with a known code but an
  // unlisted term is refused.
  InsertRows<TDemoEvent>(
      connection,
      "INSERT INTO JOURNAL (EVENTID, PATIENTID, EVENTDATE, READCODE, TERMCODE, VALUE1, VALUE2) "
      "VALUES (:ID, :PATIENT, :EVENTDATE, :CODE, :TERM, :VALUE1, :VALUE2)",
      data.Events, [](const TDemoEvent& row) -> std::vector<Variant> {
        return {Variant(row.EventID),     Variant(row.PatientID), DateValue(row.EventDate),
                Variant(row.ReadCode),    Variant(row.TermCode),  OptionalValue(row.Value1),
                OptionalValue(row.Value2)};
      });
  InsertRows<TDemoIssue>(
      connection,
      "INSERT INTO MEDICATION (ISSUEID, PATIENTID, ISSUEDATE, DRUGCODE, QUANTITY, DOSAGE, "
      "ISSUETYPE) VALUES (:ID, :PATIENT, :ISSUEDATE, :DRUG, :QUANTITY, :DOSAGE, :ISSUETYPE)",
      data.Issues, [](const TDemoIssue& row) -> std::vector<Variant> {
        return {Variant(row.IssueID),  Variant(row.PatientID), DateValue(row.IssueDate),
                Variant(row.DrugCode), Variant(row.Quantity),  Variant(row.Dosage),
                Variant(row.IssueType)};
      });

  // Building an index over the loaded rows is cheaper than updating it at each insert.
  for (const char* ddl : CommonIndexes)
    connection.ExecSQL(ddl);
  // SQLite stops here because the rest reads Firebird's own system tables.
  if (connection.Engine() == TDBEngine::SQLite) {
    for (const char* ddl : SQLiteIndexes)
      connection.ExecSQL(ddl);
    return;
  }
  // Firebird made the key indexes with the empty tables and keeps their
  // selectivity at nothing until told to count again; the optimizer plans
  // from it.
  std::vector<std::string> indexes;
  {
    // System names are padded with blanks, hence TRIM. The flag may be NULL or 0 for indexes that
    // are not Firebird's own, and COALESCE accepts both. That takes in the indexes behind primary
    // and foreign keys as well as the two created above.
    auto query = connection.Prepare("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE "
                                    "COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    connection.StartTransaction();
    query->Open();
    for (; !query->Eof(); query->Next())
      indexes.push_back(query->FieldValue(0).AsString());
    // The names are all collected and the query closed, committed and destroyed before any
    // statistics statement runs.
    query->Close();
    connection.Commit();
  }
  for (const std::string& index : indexes)
    connection.ExecSQL("SET STATISTICS INDEX " + index);
}

void CreateDemoSQLiteDatabase(const std::string& fileName, const TDemoData& data) {
  RequireNewFile(fileName);
  CreateSQLiteDatabase(fileName);
  auto connection = CreateSQLiteConnection();
  TDBConnectParams params;
  params.Database = fileName;
  connection->Connect(params);
  WriteDemoDatabase(*connection, data);
  connection->Disconnect();
}

// The same parameters create the file and connect to it, so one user owns both the database and
// the tables made in it.
void CreateDemoFirebirdDatabase(const std::string& fileName, const TDemoData& data) {
  RequireNewFile(fileName);
  TDBConnectParams params;
  params.Database = fileName;
  params.UserName = "SYSDBA";
  CreateFirebirdDatabase(params);
  auto connection = CreateFirebirdConnection();
  connection->Connect(params);
  WriteDemoDatabase(*connection, data);
  connection->Disconnect();
}
