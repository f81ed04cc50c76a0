#pragma once
// The demo clinical database: its tables, and writing the generated data into
// an SQLite file or an embedded Firebird file with the same tables and rows.
//
//   PRACTICE      PRACTICEID (key), NATIONALCODE, PRACTICENAME
//   PATIENT       PATIENTID (key), NHSNUMBER, FORENAME, SURNAME, SEX,
//                 DATEOFBIRTH, PRACTICEID, REGDATE, DEREGDATE, DEREGREASON
//   JOURNAL       EVENTID (key), PATIENTID, EVENTDATE, READCODE, TERMCODE,
//                 VALUE1, VALUE2 (clinical events)
//   MEDICATION    ISSUEID (key), PATIENTID, ISSUEDATE, DRUGCODE, QUANTITY,
//                 DOSAGE, ISSUETYPE
//   lookups       READCODES (READCODE, TERMCODE, DESCRIPTION), DRUGCODES
//                 (DRUGCODE, DRUGNAME, BNFCHAPTER), BNFCHAPTERS, SEXCODES,
//                 DEREGREASONS, ISSUETYPES (code, DESCRIPTION)
//
// Every code column refers to its lookup by a foreign key.

#include "platform/db/ksDBConnection.h"
#include "tools/demogen/uDemoData.h"

#include <string>
#include <vector>

struct TDemoTable {
  std::string Name;
  // The columns that order the rows (the primary key).
  std::string OrderBy;
};

// The tables in the order they are made (a table after those it refers to).
const std::vector<TDemoTable>& DemoTables();

// Makes the tables on the connected, empty database, fills them in
// transactions and adds the indexes.
void WriteDemoDatabase(TDBConnection& connection, const TDemoData& data);

// A new SQLite file holding the data; raises when the file already exists.
void CreateDemoSQLiteDatabase(const std::string& fileName, const TDemoData& data);
// A new embedded Firebird file holding the data (tables owned by SYSDBA);
// raises when the file already exists.
void CreateDemoFirebirdDatabase(const std::string& fileName, const TDemoData& data);
