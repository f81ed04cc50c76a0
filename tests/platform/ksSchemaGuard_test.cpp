// How a guarded connection reads a statement's text where its engine does not
// say what the statement changes: the program's own table statements named
// as the change they make, every other DDL unnamed; one statement of data
// passes; blanks no engine reads as blanks are found outside the literals.

#include <gtest/gtest.h>

#include <string>

#include "platform/db/ksSchemaGuard.h"

namespace {

using A = TSchemaAction;
using O = TSchemaObject;

TEST(SchemaGuard, OnlyTheProgramsOwnTableStatementsAreNamed) {
  const struct {
    std::string SQL;
    TMetadataRequest Expected;
  } cases[] = {
      {"CREATE TABLE KSTT42\r\n(ID INTEGER, NAME VARCHAR(20))", {A::Create, O::Table, "KSTT42", "KSTT42"}},
      {"CREATE TEMP TABLE Pats\r\n(ID INTEGER)", {A::Create, O::Table, "Pats", "Pats"}},
      {"CREATE TABLE \"C:\\T\\KSTT7.DBF\"\r\n(ID INTEGER)",
       {A::Create, O::Table, "C:\\T\\KSTT7.DBF", "C:\\T\\KSTT7.DBF"}},
      {"CREATE INDEX AX42_0 ON KSTT42( ID)", {A::Create, O::Index, "AX42_0", "KSTT42"}},
      {"CREATE UNIQUE DESC INDEX AX42_1 ON KSTT42 (ID)", {A::Create, O::Index, "AX42_1", "KSTT42"}},
      {"CREATE INDEX IXP5_0 ON KSPOP5( PATIENTID)", {A::Create, O::Index, "IXP5_0", "KSPOP5"}},
      {"drop table KSTT42", {A::Drop, O::Table, "KSTT42", "KSTT42"}},
      {"DROP TABLE Practice..KSTT42", {A::Drop, O::Table, "Practice..KSTT42", "Practice..KSTT42"}},
      {"GRANT ALL ON KSTT42 TO PUBLIC", {A::Grant, O::Table, "KSTT42", "KSTT42"}},
      // Anything more, or any other DDL, is not named.
      {"CREATE TABLE KSTT42 (ID INTEGER); DROP TABLE CANARY", {A::Other, O::Other}},
      {"CREATE TABLE KSTT42 (ID INTEGER) DROP TABLE CANARY", {A::Other, O::Other}},
      {"CREATE INDEX AX42_0 ON KSTT42( ID) EXEC('DROP TABLE CANARY')", {A::Other, O::Other}},
      {"CREATE TABLE\xC2\xA0KSTT42 (ID INTEGER)", {A::Other, O::Other}},
      {"DROP TABLE KSTT42 CASCADE", {A::Other, O::Other}},
      {"DROP TABLE KSTT42 /* x */ , CANARY", {A::Other, O::Other}},
      {"GRANT ALL ON KSTT42 TO PUBLIC WITH GRANT OPTION", {A::Other, O::Other}},
      {"GRANT SELECT ON CANARY TO PUBLIC", {A::Other, O::Other}},
      {"CREATE VIEW KSTT42 AS SELECT 1", {A::Other, O::Other}},
      {"CREATE TRIGGER T1 FOR KSTT42 AFTER INSERT AS BEGIN END", {A::Other, O::Other}},
      {"RECREATE TABLE CANARY (A VARCHAR(10))", {A::Other, O::Other}},
      {"CREATE OR ALTER PROCEDURE P AS BEGIN END", {A::Other, O::Other}},
      {"ALTER TABLE KSTT42 ADD B INTEGER", {A::Other, O::Other}},
      {"DROP INDEX AX42_0", {A::Other, O::Other}},
      // Read alike by every engine or not at all: SQLite takes [..] as a
      // name, PostgreSQL does not.
      {"DROP TABLE [KSTT42]", {A::Other, O::Other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.SQL);
    const TMetadataRequest request = DescribeSchemaChange(c.SQL);
    EXPECT_EQ(c.Expected.Action, request.Action);
    EXPECT_EQ(c.Expected.Object, request.Object);
    EXPECT_EQ(c.Expected.Name, request.Name);
    EXPECT_EQ(c.Expected.Table, request.Table);
  }
}

TEST(SchemaGuard, OneStatementOfDataIsAllThatPassesUnasked) {
  const char* const data[] = {
      "select * from CANARY",
      "SELECT 'DROP TABLE CANARY; CREATE' AS K FROM CANARY -- ALTER",
      "/* CREATE VIEW */ insert into KSTT1 (ID) select ID from CANARY;",
      "update CANARY set A = 1 where B = 'x;y'",
      "delete from CANARY;  ;\n-- drop table CANARY",
      "with R as (select 1 as N) select N from R",
      "(select 1) union (select 2)",
      "EXEC PROC1 @A = 1",
      "SET LANGUAGE 'British'",
      "BEGIN TRANSACTION",
      "",
      "-- nothing",
  };
  for (const char* sql : data) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(TextMayChangeMetadata(sql));
  }
  const char* const changes[] = {
      "drop table CANARY",
      "vacuum",
      "truncate table CANARY",
      "comment on table CANARY is 'x'",
      "do $$ begin drop table CANARY; end $$",
      "select 1; delete from CANARY",
      "select 1 drop table CANARY",
      "select 1\ncreate view V as select 2",
      "select 1 exec('drop table CANARY')",
      "execute sp_executesql N'drop table CANARY'",
      "exec [sp_executesql] N'drop table CANARY'",
      "exec @name = 'P'",
      "select * into CANARY2 from CANARY",
      "insert into T select 1; grant all on CANARY to public",
      "select\xC2\xA0* from CANARY",
      "select * from CANARY where A = 1\xE2\x80\x83",
      // A quote one engine reads as a name and another as nothing: the
      // reading that sees the second statement counts.
      "select A[1] from CANARY; drop table CANARY; --]",
      "select `x; drop table CANARY; --` from CANARY",
      "select $a$ ' $a$; drop table CANARY",
      // PostgreSQL reads a literal, the others a word and a statement.
      "SELECT $$ DROP TABLE x $$",
      "select E'\\' drop table x' as K",
  };
  for (const char* sql : changes) {
    SCOPED_TRACE(sql);
    EXPECT_TRUE(TextMayChangeMetadata(sql));
  }
}

TEST(SchemaGuard, UnicodeBlanksCountOnlyOutsideLiteralsNamesAndComments) {
  EXPECT_TRUE(HoldsUnreadBlank("select\xC2\xA0"
                               "1"));
  EXPECT_TRUE(HoldsUnreadBlank("select 1\xE3\x80\x80"));
  EXPECT_TRUE(HoldsUnreadBlank("select 1 \xEF\xBB\xBF"));
  EXPECT_FALSE(HoldsUnreadBlank("select '\xC2\xA0' as \"a\xC2\xA0"
                                "b\" -- \xC2\xA0\n/* \xE2\x80\x83 */"));
  EXPECT_FALSE(HoldsUnreadBlank("select 'caf\xC3\xA9' from na\xC3\xAFve\t\r\n"));
}

} // namespace
