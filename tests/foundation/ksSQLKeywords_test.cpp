/*
 * Checks the keyword table by position and by uniqueness: a duplicate would make the set smaller
 * than the table, and an insertion before YEAR would shift index 219.
 */
#include "foundation/ksSQLKeywords.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(SQLKeywords, TableHoldsEachWordOnceInItsFixedOrder) {
  EXPECT_EQ("ACTIVE", InterBaseKeywords[0]);
  EXPECT_EQ("AFTER", InterBaseKeywords[3]);
  EXPECT_EQ("YEAR", InterBaseKeywords[219]);
  std::set<std::string_view> distinct(InterBaseKeywords.begin(), InterBaseKeywords.end());
  EXPECT_EQ(InterBaseKeywords.size(), distinct.size());
  EXPECT_EQ(1u, distinct.count("STARTING WITH"));
  EXPECT_EQ(1u, distinct.count("RDB$DB_KEY"));
}
