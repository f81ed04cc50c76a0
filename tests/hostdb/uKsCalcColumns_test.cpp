// SQL rewrites of the statement object, taking "$" calls out of select lists,
// and what a remote host hands to the data service instead of computing.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uRvnDataService.h"
#include "platform/db/ksClientDataSet.h"
#include "tests/support/RemoteServiceBase.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ConvertSQLForServer, ByDatabaseKind) {
  struct TCase {
    int IntDBType;
    std::vector<std::string> Lines;
    std::string Expected;
  };
  const TCase cases[] = {
      {2, {"select substring(name from 2 for 3) from t"}, "SELECT SUBSTRING(NAME , 2 , 3) FROM T"},
      {5, {"select a || b from t"}, "SELECT A + B FROM T"},
      {1,
       {"select a || b, substring(name from 2 for 3)", "from t"},
       "SELECT A || B, SUBSTRING(NAME FROM 2 FOR 3)\r\nFROM T"},
      {4, {"select 'Keep Case' as \"Mixed\" from t"}, "SELECT 'Keep Case' AS \"Mixed\" FROM T"},
      // Concatenation signs inside texts and comments stay as written.
      {2,
       {"select a || '||' || \"x||y\" from t -- a || b", "/* c || d */ where e || f = 'g'"},
       "SELECT A + '||' + \"x||y\" FROM T -- A || B\r\n/* C || D */ WHERE E + F = 'g'"},
      {2, {"select 'it''s' || a from t"}, "SELECT 'it''s' + A FROM T"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(c.Expected, ConvertSQLForServer(c.Lines, c.IntDBType)) << c.Lines[0];
}

TEST(ConvertSubstringSyntax, PiecesUpToTheFirstClosingBracket) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT SUBSTRING(NAME FROM 2 FOR 3) FROM T", "SELECT SUBSTRING(NAME , 2 , 3) FROM T"},
      {"SELECT SUBSTRING(A FROM 1 FOR 2) AS X, SUBSTRING(B FROM 3) AS Y FROM T",
       "SELECT SUBSTRING(A , 1 , 2)AS X, SUBSTRING(B , 3) AS Y FROM T"},
      {"SELECT SUBSTRING(UPPER(A) FROM 1 FOR 2) FROM T", "SELECT SUBSTRING(UPPER(A) FROM 1 FOR 2) FROM T"},
      {"SELECT SUBSTRING(A FROM 1", "SELECT SUBSTRING(A FROM 1"},
      {"SELECT A FROM T", " SELECT A FROM T"},
      {"SUBSTRING(A FROM 2)", "SUBSTRING(A , 2)"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(expected, ConvertSubstringSyntax(text)) << text;
}

TEST(SplitInsertSelect, InsertClauseAndSelect) {
  std::string insert, select;
  ASSERT_TRUE(SplitInsertSelect({"insert into t (a, b)", "select x, 'Mixed' from s"}, insert, select));
  EXPECT_EQ("INSERT INTO T (A, B) ", insert);
  EXPECT_EQ(" SELECT X, 'Mixed' FROM S", select);
  insert = select = "unchanged";
  EXPECT_FALSE(SplitInsertSelect({"select x from s"}, insert, select));
  EXPECT_EQ("unchanged", insert);
  EXPECT_EQ("Invalid insert into clause",
            ErrorOf([&] { SplitInsertSelect({"insert into t values (1)"}, insert, select); }));

  const std::vector<std::string> expected = {"INSERT INTO T ", "VALUES (", ":Param0,", ":Param1,",
                                             ":Param2)"};
  EXPECT_EQ(expected, InsertValuesSQL("INSERT INTO T ", 3));
}

TEST(SelectListFunctionCalls, CallsOfTheSelectListInOrder) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"select ID, $FORMATDATE(DOB, DOBText, dd/mm/yyyy), NAME from PATIENT",
       {"$FORMATDATE(DOB, DOBText, dd/mm/yyyy)"}},
      {"select $BASE64IDTOINT(VID),$RANDOMINT(R, 10)\r\nfrom T where X = '$A(1)'",
       {"$BASE64IDTOINT(VID)", "$RANDOMINT(R, 10)"}},
      {"select $INTDATETODATE(D) from T where $X(1) = 2", {"$INTDATETODATE(D)"}},
      {"update T set A = 1", {}},
      {"SELECT $RANDOMINT()", {"$RANDOMINT()"}},
  };
  for (const auto& [sql, calls] : cases)
    EXPECT_EQ(calls, SelectListFunctionCalls(sql)) << sql;
  EXPECT_EQ("Function $TODAY has no opening bracket",
            ErrorOf([] { SelectListFunctionCalls("select $TODAY from T"); }));
  EXPECT_EQ("Function $RANDOMINT(R has no closing bracket",
            ErrorOf([] { SelectListFunctionCalls("select $RANDOMINT(R from T"); }));
}

// Calls replaced in one pass give what one whole-text replace after another
// gives: a call met again in another case keeps the first replacement, and
// where an earlier replacement changes what a later call finds (a call
// that starts another, nested calls, a replacement holding a "$", a call
// running on into what replaced the next) the later call finds that.
TEST(ReplaceCallsInTurn, AsOneReplaceAfterAnother) {
  const struct {
    const char* Text;
    std::vector<std::pair<std::string, std::string>> Calls;
    const char* Expected;
  } cases[] = {
      {"select $F(a), $f(A),$G(b) from t where x = $F(A) and y = '$H(c)'",
       {{"$F(a)", "P1"}, {"$f(A)", "P2"}, {"$G(b)", "P3"}},
       "select P1, P1,P3 from t where x = P1 and y = '$H(c)'"},
      {"$F(a)b $F(a)", {{"$F(a)", "X"}, {"$F(a)b", "Y"}}, "Xb X"},
      {"$F(a)b $F(a)", {{"$F(a)b", "Y"}, {"$F(a)", "X"}}, "Y X"},
      {"$ADD($F(a)) $F(a)", {{"$F(a)", "Z"}, {"$ADD($F(a))", "W"}}, "$ADD(Z) Z"},
      {"$A(1) $B(2)", {{"$A(1)", "$B(2)"}, {"$B(2)", "C"}}, "C C"},
      {"$A(y)$B(x) $A(y)", {{"$B(x)", "0 Q"}, {"$A(y)0", "R"}}, "R Q $A(y)"},
      {"no calls", {}, "no calls"},
      // Calls on either side of one that holds another "$", each finding
      // what the replaces before it left.
      {"$F(a) $ADD($F(a)) $G(b) $ADD($G(c))",
       {{"$F(a)", "X"}, {"$ADD($G(c))", "W"}, {"$G(b)", "Y"}, {"$G(c)", "Z"}},
       "X $ADD(X) Y W"},
      {"$F(a) $ADD($F(a))", {{"$ADD($F(a))", "W"}, {"$F(a)", "X"}}, "X W"},
      // A call that could run on into what replaced the call at the next
      // "$" finds it there.
      {"$A(y)$B(x) $A(y)", {{"$C(1)", "$D(2)"}, {"$B(x)", "0 Q"}, {"$A(y)0", "R"}}, "R Q $A(y)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, ReplaceCallsInTurn(c.Text, c.Calls)) << c.Text;
}

// A select list of calculated fields with one call whose text holds a second
// "$" (a column named with a "$", a nested encrypted identifier, a nested
// decrypted one: whole, or holding a call of the list) gives what one
// replace after another gives.
TEST(ReplaceCallsInTurn, ACallHoldingASecondDollarLeavesTheOthersAsTheyWere) {
  const std::string fields = "$RJDECRYPTSTR(F0), $RJDECRYPTSTR(F1), $RJDECRYPTSTR(F2)";
  const std::string placed = "P0, P1, P2";
  const std::vector<std::pair<std::string, std::string>> listed = {
      {"$RJDECRYPTSTR(F0)", "P0"}, {"$RJDECRYPTSTR(F1)", "P1"}, {"$RJDECRYPTSTR(F2)", "P2"}};
  const struct {
    const char* Call;
    const char* Expected;
  } cases[] = {
      {"$RJDECRYPTSTR(T.ID$)", "PD"},
      {"$RJDECRYPTSTR($RJENCRYPTIDTOSTR(F1))", "PD"},
      {"$RJDECRYPTSTR($RJDECRYPTSTR(G))", "PD"},
      // The list's own call inside it is replaced first, where it stands.
      {"$RJDECRYPTSTR($RJDECRYPTSTR(F1))", "$RJDECRYPTSTR(P1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Call);
    // The call halfway along the list and in a condition too.
    const std::string text =
        "select " + fields + ", " + c.Call + ", " + fields + " from T where X = " + c.Call;
    std::vector<std::pair<std::string, std::string>> calls = listed;
    calls.emplace_back(c.Call, "PD");
    EXPECT_EQ("select " + placed + ", " + c.Expected + ", " + placed + " from T where X = " + c.Expected,
              ReplaceCallsInTurn(text, calls));
  }
}

// A fake of the remote data service: records the calls with functions.
class TRecordingService : public TTestRemoteServiceBase {
public:
  void GetDataset(const std::string&, const std::string&, TClientDataSet&) override {
    Calls.push_back("GetDataset");
  }
  void GetDatasetEx(const std::string& dataName, const std::string& sql, const std::string& authorityName,
                    int64_t authorityId, int intDBType, const std::vector<std::string>& callTexts,
                    TClientDataSet&) override {
    Fail();
    Calls.push_back("GetDatasetEx " + dataName + "|" + sql + "|" + authorityName + "|" +
                    IntToStr(authorityId) + "|" + IntToStr(intDBType) + "|" + Join(callTexts));
  }
  void ExecSQLEx(const std::string& dataName, const std::string& selectSQL, const std::string& insertClause,
                 const std::string& authorityName, int64_t authorityId, int intDBType,
                 const std::vector<std::string>& callTexts) override {
    Fail();
    Calls.push_back("ExecSQLEx " + dataName + "|" + selectSQL + "|" + insertClause + "|" + authorityName +
                    "|" + IntToStr(authorityId) + "|" + IntToStr(intDBType) + "|" + Join(callTexts));
  }

  static std::string Join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
      joined += text + ";";
    return joined;
  }

  std::vector<std::string> Calls;
  // Set, the calls with functions fail with this text; as a duplicate-key
  // database error when DuplicateKey is set too.
  std::string Failure;
  bool DuplicateKey = false;

private:
  void Fail() const {
    if (Failure.empty()) return;
    if (DuplicateKey) throw EDatabaseError(Failure, 2627, "23000", true);
    throw Exception(Failure);
  }
};

class RemoteCalcFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto service = std::make_unique<TRecordingService>();
    Service = service.get();
    SetRvnDataService(std::move(service));
    ASSERT_TRUE(RvnDataService().Connect("service"));
    Host.Interface = dbiRemote;
    Host.IntDBType = 2;
    Host.DataName = "Practice";
  }
  void TearDown() override { SetRvnDataService(nullptr); }

  TRecordingService* Service = nullptr;
  THostDataBase Host;
};

TEST_F(RemoteCalcFieldsTest, CallsTakenOutAndHandedToTheService) {
  TKsQuery query(Host);
  EXPECT_FALSE(query.HasFunctions());
  EXPECT_EQ("Functionlist not assigned in TKsQuery", ErrorOf([&] { query.GetFunctionList(); }));
  const std::string sql = TakeOutFunctionCalls(
      query, "select ID, $base64idtoint(VID, Num), $RANDOMINT(R, 5) from T where a || b = 'x'", "Auth", 12);
  EXPECT_EQ("select ID, 0 Num, 0 R from T where a || b = 'x'", sql);
  ASSERT_TRUE(query.HasFunctions());
  EXPECT_EQ(2, query.GetFunctionList().GetCount());

  query.SetSQL({sql});
  EXPECT_EQ(std::vector<std::string>{"SELECT ID, 0 NUM, 0 R FROM T WHERE A + B = 'x'"}, query.GetSQL());
  query.PrepareCalculatedFields();
  query.Open();
  ASSERT_EQ(1u, Service->Calls.size());
  EXPECT_EQ("GetDatasetEx Practice|SELECT ID, 0 NUM, 0 R FROM T WHERE A + B = 'x'|Auth|12|2|"
            "$base64idtoint(VID, Num);$RANDOMINT(R, 5);",
            Service->Calls[0]);

  // Taking calls out again starts from an empty list.
  TakeOutFunctionCalls(query, "select $INTDATETODATE(D) from T", "Auth", 12);
  EXPECT_EQ(1, query.GetFunctionList().GetCount());
  EXPECT_EQ("Function : $NOSUCH(A) not found", ErrorOf([&] { query.AddFunction("$NOSUCH(A)", "Auth", 12); }));
  query.ClearFunctions();
  EXPECT_FALSE(query.HasFunctions());
  query.Open();
  EXPECT_EQ("GetDataset", Service->Calls.back());
}

TEST_F(RemoteCalcFieldsTest, InsertSelectRunsOnTheService) {
  TKsQuery query(Host);
  query.AddFunction("$INTDATETODATE(D, TD)", "Auth", 12);
  query.SetSQL({"insert into x (a, b)", "select a, '01/01/1900' TD from t"});
  query.RunWithCalculatedFields();
  EXPECT_EQ("INSERT INTO X (A, B) ", query.InsertClause);
  ASSERT_EQ(1u, Service->Calls.size());
  EXPECT_EQ("ExecSQLEx Practice| SELECT A, '01/01/1900' TD FROM T|INSERT INTO X (A, B) |Auth|12|2|"
            "$INTDATETODATE(D, TD);",
            Service->Calls[0]);

  Service->Failure = "service down";
  query.SetSQL({"insert into x select a, '01/01/1900' TD from t"});
  EXPECT_EQ("Error populating remote dataset with functions\r\nservice down",
            ErrorOf([&] { query.RunWithCalculatedFields(); }));
  EXPECT_EQ("Error Getting remote dataset with functions\r\nservice down", ErrorOf([&] { query.Open(); }));
  // A database error keeps its class through the added context.
  auto raisesDuplicate = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const std::exception& e) {
      return IsDuplicateKeyError(e);
    }
    return false;
  };
  Service->DuplicateKey = true;
  query.SetSQL({"insert into x select a, '01/01/1900' TD from t"});
  EXPECT_TRUE(raisesDuplicate([&] { query.RunWithCalculatedFields(); }));
  EXPECT_TRUE(raisesDuplicate([&] { query.Open(); }));
  Service->DuplicateKey = false;
  query.SetSQL({"select a, '01/01/1900' TD from t"});
  EXPECT_EQ("Unable to run this query with calculated fields",
            ErrorOf([&] { query.RunWithCalculatedFields(); }));
}

} // namespace
