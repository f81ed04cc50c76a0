// The session's system parameters: the 33 entries with their types and
// tokens, made on first use and rebuilt without duplicates.

#include <gtest/gtest.h>

#include "engine/uSystemParams.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

using SystemParamsTest = DataModuleTest;

// Reads the system parameter list through SystemParams, checks its size and a sample of its
// entries, then has BuildSystemParams build it again and checks that the count holds. The list
// belongs to the session's Params, so neither it nor the sampled entries have an owner query.
TEST_F(SystemParamsTest, EntriesInTheirOrderWithDollarTokens) {
  TQueryParamList& list = SystemParams(*Params);
  ASSERT_EQ(33, list.GetCount());
  EXPECT_EQ(nullptr, list.GetOwnerQuery());
  const struct {
    int Index;
    const char* Name;
    const char* Description;
    TParamType Type;
    const char* Token;
  } cases[] = {
      {0, "TODAY", "Today's date", ptDate, "$TODAY"},
      {1, "ORGNAME", "Organisation name", ptText, "$ORGNAME"},
      {4, "USERFUNCTIONFROMID(ID)", "Returns user function from passed User ID", ptSystemItem,
       "$USERFUNCTIONFROMID(ID)"},
      {32, "SUBTRACTTIME(LaterTimeField, OutputField, EarlierTimeField [, DateField])",
       "Where LaterTimeField and EarlierTimeField are times held in string fields in the form HH:MM, "
       "DateField "
       "is an optional parameter containing the date that both times relates to",
       ptSystemItem, "$SUBTRACTTIME(LaterTimeField, OutputField, EarlierTimeField [, DateField])"},
  };
  // A token is the dollar sign followed by the whole name, so an entry with arguments keeps its
  // bracketed text in the token too.
  for (const auto& c : cases) {
    const TQueryParameter& parameter = *list.GetItem(c.Index);
    EXPECT_EQ(c.Name, parameter.GetParamName());
    EXPECT_EQ(c.Description, parameter.Description);
    EXPECT_EQ(c.Type, parameter.GetParamType());
    EXPECT_EQ(c.Token, parameter.GetToken());
    EXPECT_EQ(nullptr, parameter.GetOwnerQuery());
  }
  // A second call must hand back the same list object, not a new one.
  EXPECT_EQ(&list, &SystemParams(*Params));
  // A rebuild that appended instead of replacing would leave 66 entries.
  BuildSystemParams(*Params);
  EXPECT_EQ(33, SystemParams(*Params).GetCount());
  EXPECT_EQ("$TODAY", SystemParams(*Params).GetItem(0)->GetToken());
}

} // namespace
