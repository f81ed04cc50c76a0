/*
 * Tests TranslateParams, which turns named ":name" markers into "?" and lists the names, against a
 * table of SQL texts in which many colons are not markers.
 */
#include <gtest/gtest.h>

#include "platform/db/ksDBParams.h"

namespace {

// Names holds one entry for each "?" in order, repeats included: ":x + :x" gives x twice, since
// the marks are told apart by position only.
struct TParamCase {
  const char* Name;
  const char* SQL;
  const char* Expected;
  std::vector<std::string> Names;
};

// A colon directly after a name or digit, as in "a:b" or "12:30", starts no parameter, and an
// unterminated quote runs to the end of the text without an error.
TEST(TranslateParams, MarkersOutsideQuotesCommentsAndCasts) {
  const TParamCase cases[] = {
      {"plain",
       "select * from T where A = :A and B=:b_2",
       "select * from T where A = ? and B=?",
       {"A", "b_2"}},
      {"repeated", ":x + :x", "? + ?", {"x", "x"}},
      {"quoted text",
       "select ':no', \"a:b\" from T where C = :yes",
       "select ':no', \"a:b\" from T where C = ?",
       {"yes"}},
      {"doubled quote", "select 'it''s :no' || :p", "select 'it''s :no' || ?", {"p"}},
      {"line comment", "select 1 -- :no\nfrom T where A = :a", "select 1 -- :no\nfrom T where A = ?", {"a"}},
      {"block comment", "select /* :no */ :a", "select /* :no */ ?", {"a"}},
      {"postgres cast", "select A::text, :v::int", "select A::text, ?::int", {"v"}},
      {"sql server variables", "declare @a int; set @a = :v", "declare @a int; set @a = ?", {"v"}},
      {"brackets", "select [a:b] from T", "select [a:b] from T", {}},
      {"dollar body", "select $$ :no $$, $t$ :no $t$, :p", "select $$ :no $$, $t$ :no $t$, ?", {"p"}},
      {"colon after a name", "select a:b, 12:30", "select a:b, 12:30", {}},
      {"unterminated quote", "select ':no", "select ':no", {}},
  };
  for (const TParamCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTranslatedSQL result = TranslateParams(c.SQL);
    EXPECT_EQ(c.Expected, result.SQL);
    EXPECT_EQ(c.Names, result.ParamNames);
  }
}

} // namespace
