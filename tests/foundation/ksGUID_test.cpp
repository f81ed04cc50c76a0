/*
 * Holds the GUID text form from two sides: a generated string is checked character by character
 * and then given to the validator, and the validator alone is tried on near misses such as a
 * shifted hyphen or a trailing space. A separate run of ten thousand calls looks for repeats.
 */
#include "foundation/ksGUID.h"

#include <gtest/gtest.h>

#include <set>

TEST(GUID, FormIsUpperCaseHexInBracesWithVersionFour) {
  const std::string guid = CreateGUIDString();
  // Stops the test on a wrong length, since the fixed indexes below would run past a shorter
  // string.
  ASSERT_EQ(38u, guid.size()) << guid;
  EXPECT_EQ('{', guid.front());
  EXPECT_EQ('}', guid.back());
  for (std::size_t i = 1; i < 37; ++i) {
    char c = guid[i];
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ('-', c) << guid;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
  }
  EXPECT_EQ('4', guid[15]) << guid;
  // The top two bits of this digit are the variant, binary 10, which leaves 8, 9, A or B.
  EXPECT_NE(std::string::npos, std::string("89AB").find(guid[20])) << guid;
  EXPECT_TRUE(IsGUIDString(guid));
}

TEST(GUID, EachIsNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i)
    seen.insert(CreateGUIDString());
  EXPECT_EQ(10000u, seen.size());
}

TEST(GUID, IsGUIDStringChecksTheWholeForm) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},   {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},    {"{0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {"{0F8FAD5BD-9CB-469F-A165-70867728950E}", false},  {"{0F8FAD5B-D9CB-469F-A165-70867728950G}", false},
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E} ", false}, {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, IsGUIDString(c.text)) << c.text;
}
