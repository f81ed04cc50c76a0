/*
 * Checks the helpers that build failure codes and variant arrays. An error number is folded into
 * the low half of a failure HRESULT, a dimension count of -1 or a range with no elements gives
 * Null in place of an array, and the bounds helpers let Null and Unassigned be looped over like
 * arrays.
 */
#include "foundation/KsCOMUtilities.h"

#include <gtest/gtest.h>

TEST(COMUtilities, ErrorHResultKeepsTheLow16BitsOfTheCode) {
  EXPECT_EQ(static_cast<HRESULT>(0x80040000u), MakeErrorHResult(0));
  EXPECT_EQ(static_cast<HRESULT>(0x80040005u), MakeErrorHResult(5));
  EXPECT_EQ(static_cast<HRESULT>(0x8004FFFFu), MakeErrorHResult(65535));
  // 65536 is 2^16, so adding a multiple of it changes only the bits that are dropped.
  EXPECT_EQ(MakeErrorHResult(7), MakeErrorHResult(7 + 65536));
  EXPECT_EQ(MakeErrorHResult(7), MakeErrorHResult(7 + 3 * 65536));
  EXPECT_GT(0, MakeErrorHResult(1)); // the severity bit makes it a failure
}

TEST(COMUtilities, ArrayOrNull) {
  EXPECT_TRUE(VarIsNull(VarArrayCreateOrNull({0, 3}, -1, varVariant)));
  EXPECT_TRUE(VarIsNull(VarArrayCreateOrNull({0, -1}, 1, varVariant)));
  Variant array = VarArrayCreateOrNull({0, 2}, 1, varInteger);
  ASSERT_TRUE(VarIsArray(array));
  EXPECT_EQ(0, VarArrayLowBound(array, 1));
  EXPECT_EQ(2, VarArrayHighBound(array, 1));
  EXPECT_EQ(varInteger, array.ArrayElementType());
  EXPECT_THROW(VarArrayCreateOrNull({0, 2}, 2, varVariant), EVariantArrayError);
  // Three dimensions need six bounds, a low and a high for each, and four are given.
  EXPECT_THROW(VarArrayCreateOrNull({0, 2, 0, 1}, 3, varVariant), EVariantArrayError);
}

// A loop from 0 up to and including -1 runs no times.
TEST(COMUtilities, SafeBoundsOfNoValueMakeAnEmptyLoop) {
  struct Case {
    Variant Value;
    int Low, High;
  };
  const Case cases[] = {{Null(), 0, -1}, {Unassigned(), 0, -1}, {VarArrayCreate(1, 4), 1, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Low, VarArrayLowBoundSafe(c.Value, 1));
    EXPECT_EQ(c.High, VarArrayHighBoundSafe(c.Value, 1));
  }
  EXPECT_THROW(VarArrayHighBoundSafe(Variant(int64_t(5)), 1), EVariantArrayError);
}
