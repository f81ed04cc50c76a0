// The SQL completion list of a query whose statements run on an SQLite host
// and on the program database (embedded Firebird, made by the program's own
// schema script), with a temporary table and populations.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/uEngineStart.h"
#include "engine/uPopulations.h"
#include "engine/uSQLCompletion.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uTempTables.h"
#include "tests/hostdb/DataModuleTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"

namespace {

// Checks what a query offers to complete a piece of SQL at a cursor position, and the context it
// recognises there. The fixture builds one query of five statements: statement 3 has already made
// a temporary table, statement 5 runs on the program database, and two populations are registered,
// one of them used by the query under an alias. Offered puts a text into one statement, asks for
// the list and leaves the full entries in Lines, where a test can look at tags and pointers. The
// same SQL can give different entries in statements 2, 4 and 5, so the statement number is part of
// each case.
const std::string OtherGUID = "{0A0A0A0A-1111-2222-3333-444444444444}";

} // namespace

class SQLCompletionTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    // Removed first, because the right side of the next line installs the new hooks before the
    // assignment replaces the old ones, and both sets would otherwise be in place for a moment.
    Hooks.Remove();
    Hooks = InstallEngineHooks(*Params, *DM);
    Params->SQLScriptPath = (Tmp.Path() / "sql").string();
    std::filesystem::create_directories(Params->SQLScriptPath);
    ASSERT_TRUE(ConnectProgramDBCopy(DM->ProgramDatabase(), Tmp));
    ASSERT_TRUE(ConnectSQLiteHost());
    THostDataBase& host = HostDB(*Params);
    // The names come in pairs with a common beginning, PAT and WA, so that one prefix must find
    // two tables and show their order.
    for (const char* ddl : {"CREATE TABLE PATIENTS (ID INTEGER, SURNAME VARCHAR(30))",
                            "CREATE TABLE PATHOLOGY (PID INTEGER, RESULT VARCHAR(10))",
                            "CREATE TABLE WARDS (WID INTEGER)", "CREATE TABLE WAITLIST (WID INTEGER)"})
      ASSERT_TRUE(host.HostExecSQL(ddl));

    // The program database as a host of its own, as the host-system settings name it.
    THostDataBase& program = HostDBList(*Params).AddNew();
    program.SetDBStorageName("999KSQUORIN");
    program.Interface = dbiInterBase;
    program.IntDBType = 1;
    program.Database = DM->ProgramDatabase().Database;
    ASSERT_TRUE(program.Connect("SYSDBA", ""));

    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Completion");
    Query->NewGUID();
    // Tests number the statements from 1 and GetItem counts from 0, so GetItem(2) is statement 3
    // and GetItem(4) is statement 5.
    for (int i = 0; i < 5; ++i)
      Query->GetStatements().AddNew();
    // Statement 3 makes the temporary table.
    Query->GetStatements().GetItem(2)->SetSQL("CREATE TEMP TABLE TEMPPATS (PID INTEGER, PNAME VARCHAR(20))");
    // ProcessStatementSQL is not told which statement to run, so the current one has to be set
    // before it.
    Query->SetCurrentStatementQuiet(2);
    Query->ProcessStatementSQL();
    // Statement 5 alone is moved to the program database. The same text with POP therefore gives
    // POP.ID and POP.NAME there and nothing in statement 2.
    Query->GetStatements().GetItem(4)->SetHostDataBase(&program);

    // A population of another query, used by this one under the alias POP.
    auto population = std::make_unique<TPopulation>();
    population->SetPopulationName("CHD");
    population->OwnerGUID = OtherGUID;
    population->Definition = "ID INTEGER, NAME VARCHAR(40)";
    ASSERT_TRUE(population->Register());
    // Given after Register and before AddCopy, so that the query's entry carries it. Fields are
    // offered under the alias, as POP.ID, but the population itself under its name, as .CHD.
    population->Alias = "POP";
    Query->GetUsedPopulations().AddCopy(*population);
    // One of this query's own, never offered to USE POPULATION.
    TPopulation own;
    own.SetPopulationName("MINE");
    own.OwnerGUID = Query->GUID;
    own.Definition = "ID INTEGER";
    ASSERT_TRUE(own.Register());
  }
  void TearDown() override {
    // The query goes before the base fixture is torn down, because its statement 5 was given a
    // pointer to a host from the list in Params. The reset does nothing when SetUp stopped before
    // the query was made.
    Query.reset();
    DataModuleTest::TearDown();
  }

  // The entries offered for the text typed into statement number (from 1),
  // the cursor at the character position given (the end when -1).
  std::vector<std::string> Offered(int number, const std::string& sql, int position = -1) {
    TStatement& statement = *Query->GetStatements().GetItem(number - 1);
    statement.SetSQL(sql);
    Query->SetCurrentStatementQuiet(number - 1);
    // The marker entry lets a test tell a list that was left alone from one that was emptied.
    Lines = {{"left as it was"}};
    const bool any = Query->GetCompletionList(Lines, position < 0 ? CharacterCount(sql) : position);
    std::vector<std::string> texts;
    for (const TCompletionEntry& entry : Lines)
      texts.push_back(entry.Text);
    // The result must be true exactly when the list holds something. For an unclosed comment the
    // marker stays in the list, so true is expected there too.
    EXPECT_EQ(!Lines.empty(), any) << sql;
    return texts;
  }
  // Counts the bytes that are not UTF-8 continuation bytes, which have the form 10xxxxxx. The two
  // bytes C3 A9 of é thus count as one character.
  static int CharacterCount(const std::string& text) {
    int count = 0;
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++count;
    return count;
  }

  std::unique_ptr<TVexaQuery> Query;
  // Holds the entries of the latest Offered call, which the next call replaces. They can point to
  // tables of the host or of the query, so they are of use only while those exist.
  std::vector<TCompletionEntry> Lines;
};

TEST_F(SQLCompletionTest, ContextsAndTheirEntries) {
  using TTexts = std::vector<std::string>;
  struct TCase {
    const char* Name;
    int Statement;
    std::string SQL;
    // Counted in characters, with -1 for the end of the text. In the UTF-8 case the p ends at
    // character 15 but at byte 16, so a cursor taken as bytes would stand before the p and miss
    // what was typed.
    int Position;
    int Context;
    TTexts Expected;
  };
  // The lists are compared in order, and the entries must begin with the word being typed. The
  // text behind the cursor counts as well: with "select p from patients" and the cursor at 8,
  // right after the p, the FROM further on supplies the table whose fields are offered.
  const TCase cases[] = {
      {"empty statement", 2, "", -1, ccStatementStart, {"DELETE", "INSERT", "SELECT", "UPDATE"}},
      {"statement keyword", 2, "up", -1, ccStatementStart, {"UPDATE"}},
      {"select list without FROM after it", 2, "select f", -1, ccSelectList, {"FROM"}},
      {"select list, nothing typed", 2, "select ", -1, ccSelectList, {"COUNT(*)", "FROM"}},
      {"select p with FROM after the cursor",
       2,
       "select p from patients",
       8,
       ccSelectList,
       {"PATIENTS.ID", "PATIENTS.SURNAME"}},
      {"character positions in UTF-8 text",
       2,
       "select '\xC3\xA9' || p from patients",
       15,
       ccSelectList,
       {"PATIENTS.ID", "PATIENTS.SURNAME"}},
      {"from pat", 2, "select * from pat", -1, ccTables, {"PATHOLOGY", "PATIENTS"}},
      {"from patients w", 2, "select * from patients w", -1, ccAfterFrom, {"WAITLIST", "WARDS", "WHERE"}},
      {"after WHERE, nothing typed",
       2,
       "select * from patients where ",
       -1,
       ccAfterWhere,
       {"COUNT(*)", "GROUP BY", "ORDER BY", "PATIENTS.ID", "PATIENTS.SURNAME"}},
      {"after WHERE, a table's fields",
       2,
       "select * from patients where patients.s",
       -1,
       ccAfterWhere,
       {"PATIENTS.SURNAME"}},
      {"after ORDER BY",
       2,
       "select * from patients p order by P",
       -1,
       ccFields,
       {"PATIENTS.ID", "PATIENTS.SURNAME"}},
      {"a table's name and a dot with no FROM",
       2,
       "select patients.",
       -1,
       ccSelectList,
       {"PATIENTS.ID", "PATIENTS.SURNAME"}},
      {"a field begun with no FROM", 2, "select patients.s", -1, ccSelectList, {"PATIENTS.SURNAME"}},
      {"a table the FROM does not name",
       2,
       "select * from wards where pathology.r",
       -1,
       ccAfterWhere,
       {"PATHOLOGY.RESULT"}},
      {"a table's name and a dot after SET", 2, "update wards set patients.i", -1, ccFields, {"PATIENTS.ID"}},
      {"a table's name and a dot at the start", 2, "wards.", -1, ccFields, {"WARDS.WID"}},
      {"a name and a dot that is no table", 2, "select nosuch.", -1, ccSelectList, {}},
      {"insert into", 2, "insert into wa", -1, ccTables, {"WAITLIST", "WARDS"}},
      {"update set", 2, "update wards set w", -1, ccFields, {"WARDS.WID"}},
      {"temporary table of statement 3 in statement 4", 4, "select * from TEMP", -1, ccTables, {"TEMPPATS"}},
      {"temporary table of statement 3 in statement 2", 2, "select * from TEMP", -1, ccTables, {}},
      {"temporary table's fields in statement 4",
       4,
       "select * from temppats where temppats.p",
       -1,
       ccAfterWhere,
       {"TEMPPATS.PID", "TEMPPATS.PNAME"}},
      {"temporary table's fields in statement 2",
       2,
       "select * from temppats where temppats.p",
       -1,
       ccAfterWhere,
       {}},
      {"population fields on the program database",
       5,
       "select * from POP where POP.",
       -1,
       ccAfterWhere,
       {"POP.ID", "POP.NAME"}},
      {"population fields on a host", 2, "select * from POP where POP.", -1, ccAfterWhere, {}},
      {"used population's name on the program database", 5, "select * from pop", -1, ccAfterFrom, {".CHD"}},
      {"other queries' populations", 2, "USE POPULATION ", -1, ccUsePopulation, {".CHD"}},
  };
  // A case overwrites the text of its own statement only. None of them uses statement 3, so the
  // temporary table made in SetUp stays there for the cases in statement 4. CompletionContext is
  // what the latest call left, so it is read after Offered.
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Expected, Offered(c.Statement, c.SQL, c.Position)) << c.Name;
    EXPECT_EQ(c.Context, Query->CompletionContext) << c.Name;
  }
}

TEST_F(SQLCompletionTest, AnUnclosedCommentLeavesTheListAsItWas) {
  EXPECT_EQ(std::vector<std::string>{"left as it was"}, Offered(2, "select * from patients /* who is"));
  EXPECT_EQ(ccComment, Query->CompletionContext);
  // Position 25 is right behind patients.i. The comment before it is closed, so it must not count
  // as the place of the cursor.
  EXPECT_EQ(std::vector<std::string>{"PATIENTS.ID"},
            Offered(2, "select /* a */ patients.i from patients", 25));
}

TEST_F(SQLCompletionTest, EntriesCarryWhatTheyName) {
  Offered(2, "select * from patients w");
  // The entries are WAITLIST, WARDS and WHERE, so index 2 is the keyword. The assertion is fatal
  // because the lines below index the list.
  ASSERT_EQ(3u, Lines.size());
  EXPECT_EQ(TCompletionTag::Relation, Lines[0].Tag);
  ASSERT_NE(nullptr, Lines[0].Relation);
  EXPECT_EQ("WAITLIST", Lines[0].Relation->TableName);
  EXPECT_EQ(TCompletionTag::KeywordMarker, Lines[2].Tag);

  // For a field, the tag tells where its table comes from: a temporary table here, then a
  // population and a permanent table further down.
  Offered(4, "select * from temppats where temppats.pn");
  ASSERT_EQ(1u, Lines.size());
  EXPECT_EQ(TCompletionTag::TemporaryMarker, Lines[0].Tag);
  Offered(4, "select * from temp");
  ASSERT_EQ(1u, Lines.size());
  // Compared by address, so the entry must refer to the very table statement 3 holds and not to a
  // copy.
  EXPECT_EQ(Query->GetStatements().GetItem(2)->TempTable.get(), Lines[0].Table);
  Offered(5, "select * from POP where POP.I");
  ASSERT_EQ(1u, Lines.size());
  EXPECT_EQ(TCompletionTag::PopulationMarker, Lines[0].Tag);
  Offered(2, "select * from patients where patients.i");
  ASSERT_EQ(1u, Lines.size());
  EXPECT_EQ(TCompletionTag::PermanentMarker, Lines[0].Tag);
}

TEST_F(SQLCompletionTest, ScanFindsRelationsAliasesAndTemporaryTables) {
  TStatement& statement = *Query->GetStatements().GetItem(3);
  // The scan is asked for WHERE between blanks, but here it follows a line break and is in lower
  // case. It must still end the table list, or the last name would not be plain WARDS.
  statement.SetSQL("select * from PATIENTS p, temppats t, wards\r\nwhere p.id = t.pid");
  Query->SetCurrentStatementQuiet(3);
  EXPECT_TRUE(Query->ScanRelations(" FROM ", " WHERE "));
  // Permanent tables go to Relations and the temporary one to a list of its own. The aliases p and
  // t leave no entry in either.
  ASSERT_EQ(2, statement.Relations.GetCount());
  EXPECT_EQ("PATIENTS", statement.Relations.GetItem(0)->TableName);
  EXPECT_EQ("WARDS", statement.Relations.GetItem(1)->TableName);
  ASSERT_EQ(1, statement.GetTempTables().GetCount());
  EXPECT_EQ("TEMPPATS", statement.GetTempTables().GetItem(0)->Name);
  // An alias that is part of a table's name leaves that name whole.
  statement.SetSQL("select * from P PATHOLOGY");
  EXPECT_TRUE(Query->ScanRelations(" FROM ", " WHERE "));
  ASSERT_EQ(1, statement.Relations.GetCount());
  EXPECT_EQ("PATHOLOGY", statement.Relations.GetItem(0)->TableName);
  // The text has no UPDATE, so the scan gives false, and it must also drop the relation the scan
  // before it had found.
  EXPECT_FALSE(Query->ScanRelations(" UPDATE ", " SET "));
  EXPECT_EQ(0, statement.Relations.GetCount());
}

TEST_F(SQLCompletionTest, StoredPopulationsAreReadOncePerEditingSession) {
  EXPECT_EQ(std::vector<std::string>{".CHD"}, Offered(2, "USE POPULATION "));
  TPopulation later;
  later.SetPopulationName("LATER");
  later.OwnerGUID = OtherGUID;
  later.Definition = "ID INTEGER";
  ASSERT_TRUE(later.Register());
  // The query has read the stored populations once, so LATER must stay out of its list although it
  // is now registered. A query made afterwards reads them anew.
  EXPECT_EQ(std::vector<std::string>{".CHD"}, Offered(2, "USE POPULATION "));
  TVexaQuery next;
  next.NewGUID();
  next.GetStatements().AddNew().SetSQL("USE POPULATION ");
  std::vector<TCompletionEntry> lines;
  // USE POPULATION with its trailing blank is 15 characters long, so the cursor is at the end.
  ASSERT_TRUE(next.GetCompletionList(lines, 15));
  // Another query is offered this query's population too.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(".CHD", lines[0].Text);
  EXPECT_EQ(".LATER", lines[1].Text);
  EXPECT_EQ(".MINE", lines[2].Text);
}

TEST(CharacterPositions, CountCharactersNotBytes) {
  // Characters of one, two, three and one bytes, 7 bytes in all, which puts the character starts
  // at 0, 1, 3 and 6. The literal is split because b is a hex digit and would otherwise become
  // part of the \xAC escape.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC"
                           "b";
  EXPECT_EQ(0u, CharacterToByteOffset(text, 0));
  EXPECT_EQ(1u, CharacterToByteOffset(text, 1));
  EXPECT_EQ(3u, CharacterToByteOffset(text, 2));
  EXPECT_EQ(6u, CharacterToByteOffset(text, 3));
  EXPECT_EQ(7u, CharacterToByteOffset(text, 4));
  // A position past the last character gives the length in bytes, not an offset outside the text.
  EXPECT_EQ(7u, CharacterToByteOffset(text, 40));
}
