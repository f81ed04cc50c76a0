// Statements of a query: kinds, names, renaming, results into variables,
// MOVEDATA texts, LOAD DATA and the reset cascade, on an SQLite host (as a
// desktop host) with the temporary-table register in an SQLite program
// database reached through ODBC.

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksGUID.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uTempTables.h"
#include "platform/db/ksSQLiteDriver.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives each test an empty query on a fresh SQLite host, with the program database beside it, and
// runs statements through parsing, naming, data movement and reset. Kinds are derived from SQL
// text alone, so those tests need no fixture. The others share one query whose list owns the
// statements, while hosts are reached through the data module's parameters. Tables made by
// statements are recorded in the program database as well as on the host, so the cleanup tests
// look at both sides.
class StatementTest : public DataModuleTest {
protected:
  // The program database comes first and gets its register of temporary tables, which the reset
  // and delete tests count rows in. The host is then named HOSTA, the name the MOVEDATA texts use
  // to pick it, and connected. The query is made last, when both databases are there.
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(ConnectSQLiteProgramDB());
    DM->ExecSQL("CREATE TABLE KSSQLTEMPTABLES (TABLENAME VARCHAR(255), GUID VARCHAR(38), CREATEDATE DATE, "
                "HOSTDATABASE VARCHAR(50), OWNERSESSION VARCHAR(38))");

    HostDB(*Params).SetDBStorageName("HOSTA");
    ASSERT_TRUE(ConnectSQLiteHost());
    Query = std::make_unique<TVexaQuery>();
  }
  // The query goes before the base class takes its setup down, because destroying a statement can
  // still drop a table on the host and delete its row in the program database.
  void TearDown() override {
    Query.reset();
    DataModuleTest::TearDown();
  }

  TStatementList& Statements() { return Query->GetStatements(); }
  // Collects the names in list order, so one comparison covers both the order of the statements
  // and their numbering.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < Statements().GetCount(); ++i)
      names.push_back(Statements().GetItem(i)->StatementName);
    return names;
  }
  // The query owns the new parameter; the reference is for the test to set and compare values, and
  // must not be used after the query is gone.
  TQueryParameter& AddParameter(const std::string& name, TParamType type) {
    TQueryParameter& parameter = Query->GetParameters().AddNew();
    parameter.SetParamName(name);
    parameter.SetParamType(type);
    return parameter;
  }
  // Turns a thrown error into its message so that exact texts can be compared. An empty result
  // means that the call did not throw.
  std::string FailureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<TVexaQuery> Query;
};

// A statement's kind is read from its words: what stands in a comment or a
// string literal never decides it, and every blank separates words.
TEST(StatementKind, TheWordsOfTheStatementDecide) {
  const std::pair<const char*, TStatementType> cases[] = {
      {"select * from patients", stDataSet},
      {" Select x", stDataSet},
      {"insert into t select a from b", stExecute},
      {"delete from t", stExecute},
      {"update t set a = 1", stExecute},
      // The program's own forms.
      {"create index ix on t(a)", stCreateIndex},
      {"create population P (A int)", stCreatePopulation},
      {"CREATE POPULATION FOR SESSION P (A int)", stCreatePopulation},
      {"use population {guid}.P (1:0:0, X)", stUsePopulation},
      {"LOAD DATA T (a) 1;2", stLoadData},
      {"MOVEDATA(10) FROM A.B TO C", stDataPump},
      {"movedata from A.B to C", stDataPump},
      {"<ExternalData GUID=\"x\"/>", stGetExternalData},
      {"<BespokeData Name=\"x\"/>", stBespokeData},
      {"CREATE TEMP TABLE T1 (A INTEGER, B CHAR(10))", stCreateTempTable},
      {"create table T (a int) as select 1", stCreateTempTable},
      {"CREATE GLOBAL TEMPORARY TABLE T (A INTEGER)", stCreateTempTable},
      {"CREATE UNIQUE INDEX IX ON T (A)", stCreateIndex},
      {"/* the picked patients */\r\nCREATE TEMP TABLE T1 (A INTEGER)", stCreateTempTable},
      {"-- load\r\nLOAD DATA T (a) 1;2", stLoadData},
      // Common table expressions: the statement after them decides.
      {"WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C WHERE X < 5) SELECT COUNT(*) FROM C",
       stDataSet},
      {"with a as (select 1 as x), \"b c\" (y) as (select 2) select * from a, \"b c\"", stDataSet},
      {"WITH A AS MATERIALIZED (SELECT 1) SELECT * FROM A", stDataSet},
      {"WITH A AS NOT MATERIALIZED (SELECT 1) SELECT * FROM A", stDataSet},
      {"WITH A AS (SELECT ID FROM P) INSERT INTO T SELECT ID FROM A", stExecute},
      {"WITH A AS (SELECT ID FROM P) UPDATE T SET N = 1 WHERE ID IN (SELECT ID FROM A)", stExecute},
      {"WITH A AS (SELECT ID FROM P)\r\nDELETE FROM T WHERE ID IN (SELECT ID FROM A)", stExecute},
      {"WITH A AS (SELECT '(' FROM P /* ) */) SELECT * FROM A", stDataSet},
      {"WITH A AS (SELECT 1) SHOW A", stNotSet},
      {"WITH A AS SELECT 1", stNotSet},
      // Words in comments and string literals.
      {"select 'CREATE TABLE ' from t", stDataSet},
      {"select a from t where b = 'update '", stDataSet},
      {"/* INSERT */ select a from t", stDataSet},
      {"VACUUM INTO '/tmp/copy.db' /* INSERT */", stExecute},
      {"ALTER TABLE CANARY ALTER COLUMN A TO B /* UPDATE */", stExecute},
      {"exec proc /* INSERT */", stNotSet},
      {"exec proc -- UPDATE ", stNotSet},
      {"exec proc 'DELETE '", stNotSet},
      {"exec proc \"UPDATE\"", stNotSet},
      {"EXECUTE PROCEDURE P 'INSERT ', \"UPDATE \"", stNotSet},
      {"/* select */ exec proc", stNotSet},
      {"-- select\r\nexec proc", stNotSet},
      {"'select' x", stNotSet},
      {"/* CREATE TEMP TABLE T (A INT) */ select 1", stDataSet},
      // Statements that change the database's objects, rights or files run
      // as written for a user with the right.
      {"RECREATE TABLE CANARY (A VARCHAR(10))", stExecute},
      {"RECREATE VIEW V AS SELECT 1 FROM RDB$DATABASE", stExecute},
      {"drop table t", stExecute},
      {"GRANT SELECT ON T TO U", stExecute},
      {"REVOKE SELECT ON T FROM U", stExecute},
      {"ATTACH DATABASE 'x.db' AS X", stExecute},
      {"DETACH DATABASE X", stExecute},
      {"REINDEX", stExecute},
      {"PRAGMA writable_schema = 1", stExecute},
      {"CREATE TRIGGER T AFTER INSERT ON SEXCODES BEGIN DELETE FROM CANARY; END", stCreateIndex},
      {"CREATE OR ALTER PROCEDURE P AS BEGIN END", stCreateIndex},
      {"CREATE VIEW V AS SELECT * FROM CANARY", stCreateIndex},
      {"CREATE VIEW TABLE_LIST AS SELECT 1", stCreateIndex},
      // A block or a merge that writes rows is an execute statement.
      {"EXECUTE BLOCK AS BEGIN INSERT INTO T VALUES (1); END", stExecute},
      {"MERGE INTO T USING S ON T.ID = S.ID WHEN MATCHED THEN UPDATE SET N = S.N", stExecute},
      {"exec proc", stNotSet},
      {"selectx from t", stNotSet},
      {"(select 1)", stNotSet},
      {"", stNotSet},
      {"/* only a comment */", stNotSet},
  };
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(StatementTypeOfSQL(text))) << text;
}

// Any blank between the words, a tab, a line break or a Unicode space, reads
// as one, where the words decide the kind and where they do not.
TEST(StatementKind, EveryBlankSeparatesTheWords) {
  // The cases cover kinds found from a first word, from several words in a row and from the
  // statement after a WITH list, besides one that must stay stNotSet.
  const std::pair<const char*, TStatementType> cases[] = {
      {"SELECT * FROM T", stDataSet},
      {"VACUUM INTO 'x' /* INSERT */", stExecute},
      {"EXEC PROC 'INSERT '", stNotSet},
      {"WITH A AS (SELECT 1) SELECT * FROM A", stDataSet},
      {"WITH A AS (SELECT 1) DELETE FROM T", stExecute},
      {"CREATE TEMP TABLE T (A INT)", stCreateTempTable},
      {"CREATE POPULATION P (A INT)", stCreatePopulation},
      {"USE POPULATION {guid}.P (1:0:0, X)", stUsePopulation},
      {"LOAD DATA T (A) 1", stLoadData},
  };
  // Besides control characters the list holds Unicode spaces in UTF-8, which take two or three
  // bytes each, and a comment between two spaces, which has to separate words as well.
  const char* blanks[] = {"\n", "\t", "\r\n", "\f", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", " /* x */ "};
  for (const auto& [text, kind] : cases)
    for (const char* blank : blanks) {
      // Spaces inside literals and comments are replaced too. In "EXEC PROC 'INSERT '" the blank
      // lands next to the quoted INSERT, which still must not decide the kind.
      const std::string spaced = StringReplace(text, " ", blank, rfReplaceAll);
      EXPECT_EQ(static_cast<int>(kind), static_cast<int>(StatementTypeOfSQL(spaced))) << spaced;
      // The same blank in front of the text must be skipped before the first word is read.
      EXPECT_EQ(static_cast<int>(kind), static_cast<int>(StatementTypeOfSQL(blank + spaced))) << spaced;
    }
  // A blank that is not one stays in the word.
  EXPECT_EQ(static_cast<int>(stNotSet), static_cast<int>(StatementTypeOfSQL("SELECT\xC2\xA1 1")));
}

// Query files keep the kinds their statements were saved with: every
// statement of the demo reports and of the golden query file reads back with
// the kind its StatementType attribute names.
TEST_F(StatementTest, SavedQueriesReadBackWithTheKindsTheyWereSavedWith) {
  std::vector<std::filesystem::path> files = {SourceRoot() / "tests" / "engine" / "golden" /
                                              "query_roundtrip.kql"};
  for (const auto& entry : std::filesystem::directory_iterator(SourceRoot() / "data" / "demo" / "reports"))
    if (entry.path().extension() == ".kql") files.push_back(entry.path());
  int statements = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    TVexaQuery query;
    ASSERT_TRUE(query.LoadFromFile(file.string()));
    // The file is parsed a second time without the query's own loader, so the expected kinds are
    // the raw attribute texts and not values that already went through the code under test.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file.c_str()));
    for (const pugi::xpath_node& found : document.select_nodes("//Statement[@StatementType]")) {
      const pugi::xml_node entry = found.node();
      // Statements are paired by GUID, so the check does not depend on the order in which the
      // XPath search or the list returns them.
      const TStatement* statement = query.GetStatements().FindByGUID(entry.attribute("GUID").as_string());
      ASSERT_NE(nullptr, statement) << entry.attribute("GUID").as_string();
      EXPECT_EQ(entry.attribute("StatementType").as_string(), StatementTypeToText(statement->StatementType))
          << statement->GetSQL();
      ++statements;
    }
  }
  // Without this lower bound the test would pass with nothing compared, for example if no
  // attribute matched the search.
  EXPECT_GT(statements, 30);
}

TEST_F(StatementTest, SetSQLDerivesTheKindAndReportsTheChangeOnce) {
  int changes = 0;
  // The handler captures a local counter, so the query must not report changes after this test
  // body ends.
  Query->OnChange = [&](TVexaQuery&) { ++changes; };
  TStatement& statement = Statements().AddNew();
  statement.SetSQL("select a\r\nfrom t");
  EXPECT_EQ(stDataSet, statement.StatementType);
  EXPECT_EQ("select a\r\nfrom t", statement.GetSQL());
  EXPECT_EQ("select a from t", statement.GetSQLOneLine());
  // Adding the statement and setting its text have together reported one change.
  EXPECT_EQ(1, changes);
  // The kind is set by hand to one that this text would not give. Setting the same text again has
  // to do nothing, so the kind is not derived anew and no second change is reported.
  statement.StatementType = stCreatePopulationIndex;
  statement.SetSQL("select a\r\nfrom t");
  EXPECT_EQ(stCreatePopulationIndex, statement.StatementType);
  EXPECT_EQ(1, changes);
}

TEST_F(StatementTest, NamesCodesAndCaptions) {
  TStatement& statement = Statements().AddNew();
  EXPECT_EQ("Statement 1", statement.StatementName);
  EXPECT_TRUE(IsGUIDString(statement.GetGUIDText()));
  // A number is read only from a name made of "Statement " and digits; other names give -1. The
  // code pads to three digits, so 12 gives S.012, while 1234 is not cut and -1 comes out as
  // S.-001.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"Statement 1", 1, "S.001"}, {"Statement 12", 12, "S.012"}, {"Statement 1234", 1234, "S.1234"},
      {"Totals", -1, "S.-001"},    {"Statement x", -1, "S.-001"},
  };
  for (const auto& [name, number, code] : cases) {
    statement.StatementName = name;
    EXPECT_EQ(number, statement.GetNumber()) << name;
    EXPECT_EQ(code, statement.GetCode()) << name;
  }
  statement.StatementName = "Statement 3";
  EXPECT_EQ("Statement 3", statement.GetCaption());
  EXPECT_EQ("S.003", statement.GetShortCaption());
  // Without a description the progress text falls back to the name with "Running" before it; with
  // one, the description stands alone.
  EXPECT_EQ("Running Statement 3", statement.GetProgressText());
  statement.SetDescription("Get patients");
  EXPECT_EQ("Statement 3 (Get patients)", statement.GetCaption());
  EXPECT_EQ("S.003 Get patients", statement.GetShortCaption());
  EXPECT_EQ("Get patients", statement.GetProgressText());

  EXPECT_EQ("NONE", statement.GetDescriptionTag());
  // The tag is the part of the description before the colon. It is trimmed when set and keeps its
  // case in the text, but reads back in upper case.
  statement.SetDescriptionTag(" prep ");
  EXPECT_EQ("prep: Get patients", statement.GetDescription());
  EXPECT_EQ("PREP", statement.GetDescriptionTag());
  // A second tag replaces the first one: the result is "Load: Get patients", not two tags in a
  // row.
  statement.SetDescriptionTag("Load");
  EXPECT_EQ("Load: Get patients", statement.GetDescription());
  // A colon with nothing before it makes no tag, so the answer is the same NONE as for a plain
  // description.
  statement.SetDescription(":x");
  EXPECT_EQ("NONE", statement.GetDescriptionTag());

  statement.SetGUID("{00000000-0000-0000-0000-000000000000}");
  EXPECT_NE("{00000000-0000-0000-0000-000000000000}", statement.GetGUIDText());
  EXPECT_TRUE(IsGUIDString(statement.GetGUIDText()));
  // Text that is not a GUID does not throw; it leaves the statement with an empty GUID text.
  statement.SetGUID("not a guid");
  EXPECT_EQ("", statement.GetGUIDText());
}

TEST_F(StatementTest, DefaultNamesFollowPositionsAfterDeleteInsertAndMove) {
  for (int i = 0; i < 4; ++i)
    Statements().AddNew();
  Statements().GetItem(3)->StatementName = "Totals";
  // The statement behind the deleted one moves up to position 2 and is renamed from "Statement 3"
  // to "Statement 2". "Totals" is not a default name and is left alone.
  Statements().Delete(1);
  EXPECT_EQ((std::vector<std::string>{"Statement 1", "Statement 2", "Totals"}), Names());
  Statements().InsertNew(0);
  EXPECT_EQ((std::vector<std::string>{"Statement 1", "Statement 2", "Statement 3", "Totals"}), Names());
  TStatement* first = Statements().GetItem(0);
  // The target is the index the statement has after the move. The pointer shows that the statement
  // itself moved and was not rebuilt, though its name changes with its new place.
  Statements().Move(0, 2);
  EXPECT_EQ(first, Statements().GetItem(2));
  EXPECT_EQ((std::vector<std::string>{"Statement 1", "Statement 2", "Statement 3", "Totals"}), Names());
  // Numbers follow positions in the whole list, so "Totals" in front uses up number 1 and the
  // default names start at 2.
  Statements().Move(3, 0);
  EXPECT_EQ((std::vector<std::string>{"Totals", "Statement 2", "Statement 3", "Statement 4"}), Names());
  // A target past the end is ignored without an error, whereas Delete below throws for an index
  // outside the list.
  Statements().Move(0, 9);
  EXPECT_EQ("Totals", Statements().GetItem(0)->StatementName);
  for (int index : {-1, 4})
    try {
      Statements().Delete(index);
      ADD_FAILURE() << index << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ("List index out of bounds (" + IntToStr(index) + ")", e.Message());
    }
  EXPECT_EQ(4, Statements().GetCount());
}

TEST_F(StatementTest, CopiesAndGUIDs) {
  TStatement& source = Statements().AddNew();
  source.SetSQL("select 1 from t");
  source.SetDescription("One");
  source.TemplateGUID = "{T}";
  // A copy within the list takes its name from its position and gets a GUID of its own, while the
  // text, description, template GUID and kind come from the source.
  TStatement& copy = Statements().InsertCopy(1, source);
  EXPECT_EQ("Statement 2", copy.StatementName);
  EXPECT_EQ("select 1 from t", copy.GetSQL());
  EXPECT_EQ("One", copy.GetDescription());
  EXPECT_EQ("{T}", copy.TemplateGUID);
  EXPECT_EQ(stDataSet, copy.StatementType);
  EXPECT_NE(source.GetGUIDText(), copy.GetGUIDText());

  TVexaQuery other;
  TStatement& foreign = other.GetStatements().AddNew();
  // Assign, unlike InsertCopy, takes over the GUID as well, so using it within one list would make
  // a duplicate.
  foreign.Assign(source);
  EXPECT_EQ(source.GetGUIDText(), foreign.GetGUIDText());

  std::string text;
  EXPECT_FALSE(Statements().FindDuplicateGUIDs(text));
  copy.SetGUID(source.GetGUID());
  EXPECT_TRUE(Statements().FindDuplicateGUIDs(text));
  // Each statement that shares a GUID gets a line of its own ending in CR LF, and here the later
  // statement comes first.
  EXPECT_EQ("Statement 2 " + source.GetGUIDText() + "\r\nStatement 1 " + source.GetGUIDText() + "\r\n", text);
  EXPECT_EQ(2, Statements().CountGUID(LowerCase(source.GetGUIDText())));
  // With two statements under one GUID the first in the list is found. The lower-case argument
  // shows that case does not matter.
  EXPECT_EQ(&source, Statements().FindByGUID(LowerCase(source.GetGUIDText())));

  // Both statements carry the template GUID and go in one call, again in any case. The result 0
  // here still means that something was deleted; only the -1 of the next call stands for no match.
  EXPECT_EQ(0, Statements().DeleteByTemplateGUID("{t}"));
  EXPECT_EQ(-1, Statements().DeleteByTemplateGUID("{t}"));
  EXPECT_EQ(0, Statements().GetCount());
}

TEST_F(StatementTest, DescriptionTagsAccumulateSorted) {
  Statements().AddNew().SetDescription("load: a");
  Statements().AddNew().SetDescription("Build: b");
  Statements().AddNew().SetDescription("LOAD: c");
  // Tags are folded to upper case, so "load" and "LOAD" give one entry, and they are sorted and
  // not kept in statement order.
  EXPECT_EQ((std::vector<std::string>{"BUILD", "LOAD"}), Statements().GetDescriptionTags());
  // LOAD stays because the third statement still has it, and the statement that lost its tag adds
  // NONE.
  Statements().GetItem(0)->SetDescription("plain");
  EXPECT_EQ((std::vector<std::string>{"BUILD", "LOAD", "NONE"}), Statements().GetDescriptionTags());
}

TEST_F(StatementTest, ParameterUnderTheCursor) {
  TQueryParameter& start = AddParameter("StartDate", ptDate);
  TStatement& statement = Statements().AddNew();
  statement.SetSQL("select * from t where d > $VStartDate$ and x = $VOther$\r\nand $Vstartdate$ = 1");
  struct TCase {
    int Position;
    TQueryParameter* Found;
    int Start;
    int End;
  };
  // Position counts characters from 1, while Start and End are offsets from 0 with End just past
  // the token. The first $ is character 27, so position 27 hits and 26 does not; its offset is 26,
  // and the 12 characters of $VStartDate$ end at 38. Where no parameter is found both offsets are
  // 0. VOther has the form of a parameter, but the query has none of that name.
  const TCase cases[] = {
      {30, &start, 26, 38}, // inside the name
      {28, &start, 26, 38}, // on the V
      {27, &start, 26, 38}, // on the $
      {26, nullptr, 0, 0},  // before the token
      {50, nullptr, 0, 0},  // an unknown parameter
      {59, nullptr, 0, 0},  // after the line break
      {65, &start, 61, 73}, // on the second line, any case
      {500, nullptr, 0, 0},
  };
  for (const TCase& c : cases) {
    int startPos = 0, endPos = 0;
    EXPECT_EQ(c.Found, statement.FindParameterAt(c.Position, startPos, endPos)) << c.Position;
    EXPECT_EQ(c.Start, startPos) << c.Position;
    EXPECT_EQ(c.End, endPos) << c.Position;
  }
}

TEST_F(StatementTest, StoreResultsFillsVariablesByColumn) {
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("create table R (N integer, T varchar(10), F float)"));
  TQueryParameter& count = AddParameter("Count", ptInteger);
  TQueryParameter& names = AddParameter("Names", ptTextList);
  TQueryParameter& ratio = AddParameter("Ratio", ptFloat);
  TStatement& statement = Statements().AddNew();
  statement.SetSQL("select N, T, F from R");
  // Parameters are matched to result columns by position, not by name: Count takes N, Names takes
  // T and Ratio takes F. The order of these Add calls therefore has to follow the column list.
  for (TQueryParameter* p : {&count, &names, &ratio})
    statement.GetResultParams().Add(p);
  // The old value is there to show that an empty result clears a list instead of leaving it as it
  // was.
  names.SetValues({"old"});

  statement.GetQuery().GetSQL() = {"select N, T, F from R"};
  statement.GetQuery().Open();
  statement.StoreResults();
  // With no rows the single-value parameters become 0, so a value from an earlier run cannot be
  // taken for a new one.
  EXPECT_EQ("0", VarToStr(count.GetValue1()));
  EXPECT_EQ("0", VarToStr(ratio.GetValue1()));
  EXPECT_TRUE(names.GetValues().empty());
  statement.GetQuery().Close();

  for (const char* row : {"(1, 'c', 0.5)", "(2, 'a', 1.5)", "(3, 'b', 2.5)"})
    ASSERT_TRUE(HostDB(*Params).HostExecSQL(std::string("insert into R values ") + row));
  // The query was closed and is opened again so that it reads the rows just inserted.
  statement.GetQuery().Open();
  statement.StoreResults();
  // The single values 3 and 2.5 are those of the row inserted last, while the list takes a value
  // from every row and sorts them: c, a, b becomes a, b, c.
  EXPECT_EQ(3, count.GetValue1().AsInteger());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), names.GetValues());
  EXPECT_EQ(2.5, ratio.GetValue1().AsFloat());
  statement.GetQuery().Close();
  // Every query parameter still belongs to the query.
  statement.Reset();
  // Reset lets go of the links to the parameters but must not delete them, since they belong to
  // the query.
  EXPECT_EQ(0, statement.GetResultParams().GetCount());
  EXPECT_EQ(3, Query->GetParameters().GetCount());
}

TEST_F(StatementTest, MoveDataForms) {
  THostDataBase& first = HostDB(*Params);
  THostDataBase& second = HostDBList(*Params).AddNew();
  second.SetDBStorageName("HOSTB");
  TStatement& statement = Statements().AddNew();
  // The statement is put on the second host so that the cases below can tell its own host from the
  // first one in the list.
  statement.SetHostDataBase(&second);

  // The number in parentheses limits the rows and the name after it becomes the ORDER BY. The part
  // before the first dot of the source picks the host, and the two column lists are kept in order
  // because source and target are paired by position.
  TDataPumpArgs args = statement.ParseDataPump("MOVEDATA(50,NAME) FROM HOSTA.PATS(ID,NAME) TO TT(PID,PNAME)");
  EXPECT_EQ(&first, args.SourceHost);
  EXPECT_EQ("select  ID, NAME from PATS order by NAME", args.SourceSQL);
  EXPECT_EQ("TT", args.TargetTable);
  EXPECT_EQ((std::vector<std::string>{"ID", "NAME"}), args.SourceColumns);
  EXPECT_EQ((std::vector<std::string>{"PID", "PNAME"}), args.TargetColumns);
  EXPECT_EQ(50, args.MaxRows);

  struct TCase {
    const char* Text;
    THostDataBase* Host;
    const char* SourceSQL;
    const char* Target;
    int MaxRows;
  };
  // A table without a host name is read from the statement's own host, but an unknown host name
  // falls back to the first host in the list, as NOSUCH shows. What follows the first dot is kept
  // whole, so "HOSTB.db..PATS" reads from db..PATS. Text after ^ becomes the source SQL unchanged,
  // line breaks included. Without a number in parentheses MaxRows is 0, and a column list is not
  // part of the target name.
  const TCase cases[] = {
      {"MOVEDATA FROM PATS TO TT", &second, "select * from PATS", "TT", 0},
      {"MOVEDATA(10) FROM HOSTB.PATS TO TT", &second, "select * from PATS", "TT", 10},
      {"MOVEDATA(10, ID) \r\nFROM  HOSTB.db..PATS TO TT (A)", &second, "select * from db..PATS order by ID",
       "TT", 10},
      {"MOVEDATA FROM NOSUCH.PATS TO TT", &first, "select * from PATS", "TT", 0},
      {"MOVEDATA FROM HOSTB.C:\\DATA\\PATS.DBF TO TT", &second, "select * from C:\\DATA\\PATS.DBF", "TT", 0},
      {"MOVEDATA FROM HOSTA.SELECT TO TT ^select a,\r\nb from x", &first, "select a,\r\nb from x", "TT", 0},
  };
  for (const TCase& c : cases) {
    args = statement.ParseDataPump(c.Text);
    EXPECT_EQ(c.Host, args.SourceHost) << c.Text;
    EXPECT_EQ(c.SourceSQL, args.SourceSQL) << c.Text;
    EXPECT_EQ(c.Target, args.TargetTable) << c.Text;
    EXPECT_EQ(c.MaxRows, args.MaxRows) << c.Text;
  }
}

TEST_F(StatementTest, MoveDataErrorsNameTheStatement) {
  TStatement& statement = Statements().AddNew();
  // The five words are MOVEDATA, FROM, the source, TO and the target; the first text stops after
  // TO and so has four.
  const std::pair<const char*, const char*> cases[] = {
      {"MOVEDATA FROM A.B TO", "Expecting five words in MOVEDATA statement got 4"},
      {"MOVEDATA FROM A.B.C.D TO T", "Source table syntax error in MOVEDATA"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(std::string("Error performing data move for Statement 1\r\n") + message,
              FailureOf([&] { statement.RunDataPump(text); }));
  // With no hosts left there is no first one to fall back to, so the unknown name A becomes an
  // error. ParseDataPump reports it bare; the line naming the statement is added by RunDataPump.
  HostDBList(*Params).Clear();
  EXPECT_EQ("Host database syntax error in MOVEDATA",
            FailureOf([&] { statement.ParseDataPump("MOVEDATA FROM A.B TO T"); }));
}

// The data pump reads with a data statement and writes with an INSERT: a
// user without the right to alter metadata can make it send nothing else.
TEST_F(StatementTest, MoveDataSendsOnlyDataStatementsWithoutTheRight) {
  THostDataBase& host = HostDB(*Params);
  ASSERT_TRUE(host.HostExecSQL("create table PATS (ID integer)"));
  ASSERT_TRUE(host.HostExecSQL("insert into PATS values (1)"));
  ASSERT_TRUE(host.HostExecSQL("create table TT (PID integer)"));
  // VACUUM INTO would create this file, so its absence shows that the statement never reached the
  // host.
  const std::filesystem::path copy = Tmp.Path() / "pump.db";
  const std::string refused =
      "Error performing data move for Statement 1\r\nYou do not have permission to alter metadata";
  TStatement& statement = Statements().AddNew();
  // The extra statement is placed in four spots: as the whole source SQL, after a valid SELECT, in
  // the source table name and in the target column list. The last two show that the check has to
  // cover the SQL built from the parts, for reading and for writing, and not just text given after
  // ^.
  const std::string cases[] = {
      "MOVEDATA FROM HOSTA.SELECT TO TT^VACUUM INTO '" + copy.string() + "'",
      "MOVEDATA FROM HOSTA.SELECT TO TT^select ID from PATS; VACUUM INTO '" + copy.string() + "'",
      "MOVEDATA FROM HOSTA.PATS;VACUUM\tINTO\t'" + copy.string() + "' TO TT",
      "MOVEDATA FROM HOSTA.PATS TO TT(PID)VALUES(1);VACUUM\tINTO\t'" + copy.string() + "';--",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(refused, FailureOf([&] { statement.RunDataPump(text); })) << text;
    EXPECT_FALSE(std::filesystem::exists(copy)) << text;
  }
  // No row arrived either, even from the second text, whose first statement is a valid SELECT: a
  // text is refused as a whole before part of it runs.
  EXPECT_EQ(0, host.HostGetIntegerFromSQL("select count(*) from TT"));
  // The same form with a plain SELECT goes through, so the refusals above come from the statement
  // sent and not from the ^ form.
  statement.RunDataPump("MOVEDATA FROM HOSTA.SELECT TO TT^select ID from PATS");
  EXPECT_EQ(1, host.HostGetIntegerFromSQL("select count(*) from TT"));
}

TEST_F(StatementTest, MoveDataCopiesRowsOnTheStatementsHost) {
  THostDataBase& host = HostDB(*Params);
  ASSERT_TRUE(host.HostExecSQL("create table PATS (ID integer, NAME varchar(10), AGE integer)"));
  ASSERT_TRUE(host.HostExecSQL("create table TT (PID integer, PNAME varchar(10))"));
  // The names n1 to n25 sort differently as text than the IDs do as numbers, which lets the next
  // checks tell the two orders apart.
  for (int i = 1; i <= 25; ++i)
    ASSERT_TRUE(host.HostExecSQL("insert into PATS values (" + std::to_string(i) + ", 'n" +
                                 std::to_string(i) + "', " + std::to_string(i + 40) + ")"));
  TStatement& statement = Statements().AddNew();
  // At most 10 rows, in the order asked for, the named source columns into the named targets.
  // (NAME order: n1, n10 .. n18.)
  statement.RunDataPump("MOVEDATA(10, NAME) FROM HOSTA.PATS(ID, NAME) TO TT(PID, PNAME)");
  EXPECT_EQ(10, host.HostGetIntegerFromSQL("select count(*) from TT"));
  // In ID order the first ten rows would end at 10 and include 2. In NAME order n2 comes after
  // n19, so ID 2 is left out and the largest ID copied is 18.
  EXPECT_EQ(18, host.HostGetIntegerFromSQL("select max(PID) from TT"));
  EXPECT_EQ(0, host.HostGetIntegerFromSQL("select count(*) from TT where PID = 2"));
  // Both values arrive under other column names, so the pairing goes by position; AGE is not named
  // and is not copied.
  EXPECT_EQ(1, host.HostGetIntegerFromSQL("select count(*) from TT where PID = 15 and PNAME = 'n15'"));
  // Naming target columns without source columns does not fall back to matching names: the source
  // list counts as 0 and the move fails.
  EXPECT_EQ(
      "Error performing data move for Statement 1\r\nDestination field count 2 must match source count 0",
      FailureOf([&] { statement.RunDataPump("MOVEDATA FROM HOSTA.PATS TO TT(PID, PNAME)"); }));
}

TEST_F(StatementTest, LoadDataInsertsEveryRow) {
  ASSERT_TRUE(HostDB(*Params).HostExecSQL("create table L (A integer, B varchar(5))"));
  TStatement& statement = Statements().AddNew();
  statement.LoadDataTable = "L";
  // Each row is the inside of a VALUES list, with its quotes already in place, and its values have
  // to follow the order of these fields.
  statement.LoadDataFields = {"A", "B"};
  statement.LoadDataRows = {"1, 'x'", "2, 'y'"};
  statement.RunLoadData();
  // With no fields named the row has to fill the table's columns in their own order.
  statement.LoadDataFields.clear();
  // The assignment replaces the two earlier rows, so the second run adds just one. The table then
  // holds 3 rows with the sum 1 + 2 + 3 = 6; sending the old rows again would give 5.
  statement.LoadDataRows = {"3, 'z'"};
  statement.RunLoadData();
  EXPECT_EQ(3, HostDB(*Params).HostGetIntegerFromSQL("select count(*) from L"));
  EXPECT_EQ(6, HostDB(*Params).HostGetIntegerFromSQL("select sum(A) from L"));
}

TEST_F(StatementTest, ResetDropsTheTableAndMakesItsUsersRunAgain) {
  TStatement& maker = Statements().AddNew();
  TStatement& user = Statements().AddNew();
  TStatement& other = Statements().AddNew();
  // Index -1 puts the new statement at the front, which is why the maker becomes number 2 below.
  // The references taken before stay valid, so inserting must not move the statement objects in
  // memory.
  TStatement& earlier = Statements().InsertNew(-1);
  maker.SetSQL("create table Pats (ID integer)");
  user.SetSQL("select * from PATS");
  other.SetSQL("select * from T");
  earlier.SetSQL("select * from pats");
  maker.TempTable =
      std::make_unique<TTempTable>("Pats", "ID integer", Query->GetGUIDText(), &HostDB(*Params));
  // The link back to the statement is set by hand because the table is made here and not by
  // running the statement; GetStatementNo gets its number through it.
  maker.TempTable->Statement = &maker;
  // The statement owns the table, and the query's list holds a plain pointer that has to be
  // removed before the table is destroyed.
  Query->GetTempTables().Add(maker.TempTable.get());
  maker.TempTable->CreateOnHost();
  EXPECT_EQ(2, maker.TempTable->GetStatementNo());
  EXPECT_TRUE(maker.TempTableCreated());
  // All four are marked as done so that the flags after Reset show exactly which ones it reached.
  for (TStatement* s : {&maker, &user, &other, &earlier})
    s->Done = true;

  // Reset also reaches later statements whose SQL names the table, in any case, since their
  // results rest on a table that is gone. One reading another table keeps its state, and so does
  // one placed before the maker.
  maker.Reset();
  EXPECT_FALSE(maker.Done);
  EXPECT_FALSE(user.Done);
  EXPECT_TRUE(other.Done);
  EXPECT_TRUE(earlier.Done);
  EXPECT_EQ(nullptr, maker.TempTable);
  EXPECT_EQ(0, Query->GetTempTables().GetCount());
  // The table has to go from three places: the lists in memory, the register in the program
  // database and the host itself.
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSSQLTEMPTABLES"));
  EXPECT_FALSE(HostDB(*Params).HostTableExists("Pats"));
}

TEST_F(StatementTest, DeletingAStatementTakesItsTableOutOfTheQuerysList) {
  TStatement& maker = Statements().AddNew();
  TStatement& user = Statements().AddNew();
  maker.TempTable =
      std::make_unique<TTempTable>("Pats", "ID integer", Query->GetGUIDText(), &HostDB(*Params));
  Query->GetTempTables().Add(maker.TempTable.get());
  // Two lists now point to a table owned by the maker. Deleting the maker has to clear both, or
  // the user would be left with a pointer to a destroyed table.
  user.GetTempTables().Add(maker.TempTable.get());
  maker.TempTable->CreateOnHost();
  Statements().Delete(0);
  EXPECT_EQ(0, Query->GetTempTables().GetCount());
  EXPECT_EQ(0, user.GetTempTables().GetCount());
  // The remaining statement moved to the first position and took its default name along, as after
  // any deletion.
  EXPECT_EQ("Statement 1", user.StatementName);
  // The table went with its statement.
  EXPECT_EQ(0, DM->GetIntegerFromSQL("select count(*) from KSSQLTEMPTABLES"));
}

} // namespace
