/*
 * Pins down a value type that can hold nothing, a null, a number, a date, text, bytes or an array.
 * The tests go from kinds and type codes through conversions and their error texts to sharing of
 * text blocks, arrays, comparison and sorting. Empty and Null are kept apart throughout: Empty
 * converts to zero or empty text, while Null makes the As conversions throw. Copies may share
 * storage, so several tests change one copy and then check that the other kept its value.
 */
#include "foundation/ksVariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Goes through ComposeDateTime so that dates with a negative serial would also get the right time.
// Without a time the result is midnight, which the text form leaves out.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, 0));
}

// Returns the message when the action throws E or a class derived from it. Without an exception
// the fixed text comes back and fails the comparison, while an exception of another class goes on
// to the test framework and fails the test there.
template <typename E> std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception of the expected class)";
}

} // namespace

TEST(Variant, KindsAndTypeCodes) {
  struct Case {
    Variant value;
    TVarKind kind;
    TVarType type;
  };
  // Plain int and int64_t both end up as 64-bit integers. The literal "text" must become a String,
  // although a pointer would also convert to bool. Bytes have a kind of their own, but their type
  // code is that of a byte array.
  const Case cases[] = {
      {Variant(), TVarKind::Empty, varEmpty},
      {Null(), TVarKind::Null, varNull},
      {Variant(true), TVarKind::Boolean, varBoolean},
      {Variant(42), TVarKind::Integer, varInt64},
      {Variant(int64_t{1} << 40), TVarKind::Integer, varInt64},
      {Variant(2.5), TVarKind::Float, varDouble},
      {Variant(Currency::FromScaled(15000)), TVarKind::Currency, varCurrency},
      {Variant(At(2024, 3, 5)), TVarKind::DateTime, varDate}, // a date-time stays a date-time
      {Variant("text"), TVarKind::String, varString},
      {Variant(std::string("text")), TVarKind::String, varString},
      {Variant::FromBytes(std::vector<uint8_t>{0, 1, 255}), TVarKind::Bytes, varArray | varByte},
      {VarArrayOf({1, "a"}), TVarKind::Array, varArray | varVariant},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind, c.value.Kind()) << VarTypeAsText(c.type);
    EXPECT_EQ(c.type, VarType(c.value)) << VarTypeAsText(c.type);
  }
  EXPECT_TRUE(VarIsNull(Null()));
  EXPECT_FALSE(VarIsNull(Variant()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
  // VarIsClear covers both Empty and Null, unlike VarIsNull and VarIsEmpty, which tell them apart.
  // A zero is a value and not clear.
  EXPECT_TRUE(VarIsClear(Variant()));
  EXPECT_TRUE(VarIsClear(Null()));
  EXPECT_FALSE(VarIsClear(Variant(0)));
  EXPECT_TRUE(VarIsEmptyOrNull(Null()));
  EXPECT_TRUE(VarIsNumeric(Variant(Currency())));
  EXPECT_FALSE(VarIsNumeric(Variant("1")));
  EXPECT_TRUE(VarIsStr(Variant("")));
  // Fixes the size, so a new field that makes the type larger fails here.
  EXPECT_EQ(16u, sizeof(Variant));
}

TEST(Variant, TextOfEachKind) {
  struct Case {
    Variant value;
    const char* text;
  };
  // The sum 0.1 + 0.2 is slightly above 0.3 in a double, so the text must be rounded to fewer
  // digits than the double holds. Exponents are written without a plus sign or leading zeros.
  // Currency is scaled by 10000: 125000 gives 12.5.
  const Case cases[] = {
      {Variant(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(-12), "-12"},
      {Variant(0.1 + 0.2), "0.3"},
      {Variant(1.5e20), "1.5E20"},
      {Variant(0.00001), "1E-5"},
      {Variant(Currency::FromScaled(125000)), "12.5"},
      {Variant(At(2024, 3, 5)), "05/03/2024"},
      {Variant(At(2024, 3, 5, 14, 7, 9)), "05/03/2024 14:07:09"},
      {Variant("caf\xC3\xA9"), "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.value.AsString());
    EXPECT_EQ(c.text, VarToStr(c.value));
  }
  // VarToStr turns Null into empty text, whereas AsString on a Null throws.
  EXPECT_EQ("", VarToStr(Null()));
  EXPECT_EQ("none", VarToStrDef(Null(), "none"));
  EXPECT_EQ("5", VarToStrDef(Variant(5), "none"));
  TFormatSettings fs;
  // The separator comes from the settings passed to this one call, so the other checks still see a
  // point.
  fs.DecimalSeparator = ',';
  EXPECT_EQ("2,5", Variant(2.5).AsString(fs));
}

TEST(Variant, NumbersFromEachKind) {
  struct Case {
    Variant value;
    int64_t integer;
    double floating;
    bool boolean;
  };
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -3.5 gives -4. 18:00 on 5 March
  // 2024 is 45356.75 and rounds up to 45357, the next day. Text may have blanks on both sides, and
  // "2.5" follows the same rounding as the number.
  const Case cases[] = {
      {Variant(), 0, 0.0, false},
      {Variant(true), -1, -1.0, true}, // true is -1, as the platform has it
      {Variant(false), 0, 0.0, false},
      {Variant(7), 7, 7.0, true},
      {Variant(2.5), 2, 2.5, true}, // floats round to the nearest, ties to even
      {Variant(3.5), 4, 3.5, true},
      {Variant(-2.5), -2, -2.5, true},
      {Variant(2.6), 3, 2.6, true},
      {Variant(Currency::FromScaled(25000)), 2, 2.5, true},
      {Variant(Currency::FromScaled(-35000)), -4, -3.5, true},
      {Variant(At(2024, 3, 5, 18)), 45357, 45356.75, true},
      {Variant(" 42 "), 42, 42.0, true},
      {Variant("-7"), -7, -7.0, true},
      {Variant("2.5"), 2, 2.5, true},
      {Variant("0"), 0, 0.0, false},
      {Variant("1E3"), 1000, 1000.0, true},
  };
  for (const Case& c : cases) {
    std::string label = VarTypeAsText(VarType(c.value)) + " " + VarToStr(c.value);
    EXPECT_EQ(c.integer, c.value.AsInteger()) << label;
    EXPECT_EQ(c.floating, c.value.AsFloat()) << label;
    EXPECT_EQ(c.boolean, c.value.AsBoolean()) << label;
  }
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_EQ(125000, Variant("12.5").AsCurrency().Scaled);
  EXPECT_EQ(30000, Variant(3).AsCurrency().Scaled);
  // Kept to four decimals with rounding: 1.23456 times 10000 is 12345.6, stored as 12346.
  EXPECT_EQ(12346, Variant(1.23456).AsCurrency().Scaled);
  EXPECT_EQ(At(2024, 3, 5, 14, 7, 9).Val, Variant("05/03/2024 14:07:09").AsDateTime().Val);
  // A plain number is taken as a day serial with its fraction as the time of day.
  EXPECT_EQ(45356.75, Variant(45356.75).AsDateTime().Val);
  EXPECT_EQ(int64_t{1} << 62, Variant(int64_t{1} << 62).AsInteger()); // no loss through double
}

TEST(Variant, ConversionErrors) {
  using Cast = EVariantTypeCastError;
  const Variant null = Null();
  const Variant text("abc");
  // The length is given explicitly, so the bytes are taken by count and not up to a terminator.
  const Variant bytes = Variant::FromBytes(std::string_view("\x01\x02", 2));
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  // Each message names the type held and the type asked for, and AsInteger reports Int64. "1,5"
  // fails because the decimal separator is a point unless settings say otherwise.
  const Case cases[] = {
      {[&] { null.AsString(); }, "Could not convert variant of type (Null) into type (String)"},
      {[&] { null.AsInteger(); }, "Could not convert variant of type (Null) into type (Int64)"},
      {[&] { null.AsFloat(); }, "Could not convert variant of type (Null) into type (Double)"},
      {[&] { null.AsBoolean(); }, "Could not convert variant of type (Null) into type (Boolean)"},
      {[&] { null.AsDateTime(); }, "Could not convert variant of type (Null) into type (Date)"},
      {[&] { null.AsCurrency(); }, "Could not convert variant of type (Null) into type (Currency)"},
      {[&] { text.AsInteger(); }, "Could not convert variant of type (String) into type (Int64)"},
      {[&] { text.AsFloat(); }, "Could not convert variant of type (String) into type (Double)"},
      {[&] { text.AsBoolean(); }, "Could not convert variant of type (String) into type (Boolean)"},
      {[&] { text.AsDateTime(); }, "Could not convert variant of type (String) into type (Date)"},
      {[&] { text.AsCurrency(); }, "Could not convert variant of type (String) into type (Currency)"},
      {[&] { Variant("1,5").AsFloat(); }, "Could not convert variant of type (String) into type (Double)"},
      {[&] { bytes.AsString(); }, "Could not convert variant of type (Array Byte) into type (String)"},
      {[&] { VarArrayOf({1}).AsInteger(); },
       "Could not convert variant of type (Array Variant) into type (Int64)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, MessageOf<Cast>(c.action));
  // A number that is readable but too large raises a range error, not a cast error. The text
  // "1e30" behaves the same way but is reported as String.
  EXPECT_EQ("Range check error converting variant of type (Double) into type (Int64)",
            MessageOf<EVariantRangeCheckError>([] { Variant(1e30).AsInteger(); }));
  EXPECT_EQ("Range check error converting variant of type (String) into type (Int64)",
            MessageOf<EVariantRangeCheckError>([] { Variant("1e30").AsInteger(); }));
  // Scaling by 10000 would overflow 64 bits, so the largest whole amount is far below the largest
  // integer.
  EXPECT_EQ("Range check error converting variant of type (Int64) into type (Currency)",
            MessageOf<EVariantRangeCheckError>([] { Variant(int64_t{1} << 62).AsCurrency(); }));
}

TEST(Variant, BytesKeepEveryByte) {
  // The count of 4 is needed because the second byte is zero; without it the string would end
  // after the a.
  const std::string raw("a\0b\xFF", 4);
  Variant v = Variant::FromBytes(raw);
  EXPECT_EQ(raw, v.AsBytes());
  EXPECT_EQ(raw, std::string(v.StringView()));
  EXPECT_EQ("abc", Variant("abc").AsBytes());
  EXPECT_EQ("", Variant().AsBytes());
  // StringView does not convert: a number gives an empty view, not "5".
  EXPECT_EQ("", std::string(Variant(5).StringView()));
}

TEST(Variant, CopiesShareTextAndMovesLeaveEmpty) {
  Variant a(std::string(1000, 'x'));
  Variant b = a;
  // Equal pointers show that the copy shares the block and did not duplicate 1000 characters.
  EXPECT_EQ(a.StringView().data(), b.StringView().data());
  Variant c = std::move(a);
  // A moved-from value is Empty by rule here, not merely in some unspecified state.
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(std::string(1000, 'x'), c.AsString());
  b = Variant(3);
  // After b was given a number, c is the sole owner of the block. An assignment that released the
  // old value before taking the new one would free the text it is about to keep.
  c = c; // self-assignment keeps the value
  EXPECT_EQ(1000u, c.StringView().size());
  std::vector<Variant> many(1000, c);
  // Destroys 990 copies at once; the block must live on for those that remain.
  many.resize(10);
  EXPECT_EQ(1000u, many.back().StringView().size());
}

TEST(Variant, AssignTextRefillsOnlyAnUnsharedBlock) {
  Variant row(std::string(40, 'a'));
  const char* block = row.StringView().data();
  row.AssignText("short");
  EXPECT_EQ(block, row.StringView().data()); // refilled in place
  EXPECT_EQ("short", row.AsString());
  // This copy makes the block shared, so the next AssignText has to write to a new one.
  const Variant kept = row;
  row.AssignText("other");
  EXPECT_EQ("short", kept.AsString()); // a copy keeps its text
  EXPECT_EQ("other", row.AsString());
  // Assigning bytes changes the kind as well, and the zero byte at the front must count towards
  // the length.
  row.AssignBytes(std::string("\0x", 2));
  EXPECT_EQ(TVarKind::Bytes, row.Kind());
  EXPECT_EQ(std::string("\0x", 2), row.AsBytes());
  row.AssignText(std::string(5000, 'z')); // outgrows the block
  EXPECT_EQ(TVarKind::String, row.Kind());
  EXPECT_EQ(5000u, row.StringView().size());
  Variant number(7);
  number.AssignText("seven");
  EXPECT_EQ("seven", number.AsString());
}

TEST(VariantArray, BoundsElementsAndCopyOnWrite) {
  // Arrays built from a list start at 0, so four elements give a high bound of 3. The second
  // argument of the bound functions is the dimension, counted from 1.
  Variant a = VarArrayOf({1, "two", 3.5, Null()});
  EXPECT_EQ(0, VarArrayLowBound(a, 1));
  EXPECT_EQ(3, VarArrayHighBound(a, 1));
  EXPECT_EQ("two", a[1].AsString());
  EXPECT_TRUE(a[3].IsNull());

  Variant copy = a;
  // The write must separate the copy from the shared array first, or a[1] would change too.
  copy.SetElement(1, "changed");
  EXPECT_EQ("two", a[1].AsString());
  EXPECT_EQ("changed", copy[1].AsString());

  // Both bounds are included, so 1 to 3 gives three elements. Each has the given element type from
  // the start, and later values are converted to it.
  Variant created = VarArrayCreate(1, 3, varOleStr);
  EXPECT_EQ(1, created.ArrayLowBound());
  EXPECT_EQ(3, created.ArrayHighBound());
  EXPECT_EQ(varArray | varOleStr, VarType(created));
  EXPECT_EQ(TVarKind::String, created[1].Kind());
  created.SetElement(3, 42); // converted to the element type
  EXPECT_EQ(TVarKind::String, created[3].Kind());
  EXPECT_EQ("42", created[3].AsString());
  EXPECT_TRUE(VarArrayCreate(0, 1)[0].IsEmpty());

  // An array replaced by one of its own elements keeps that element's value.
  Variant nested = VarArrayOf({VarArrayOf({"inner"}), 2});
  // The source lives inside the array that the assignment releases, so its value has to be secured
  // before the array goes.
  nested = nested[0];
  EXPECT_EQ("inner", nested[0].AsString());
  Variant text = VarArrayOf({std::string(100, 'y')});
  text = text[0];
  EXPECT_EQ(std::string(100, 'y'), text.AsString());
  // An array without elements has a high bound one below its low bound, so a loop from low to high
  // does not run.
  EXPECT_EQ(-1, VarArrayCreate(0, -1).ArrayHighBound());
}

TEST(VariantArray, Errors) {
  using E = EVariantArrayError;
  // Valid indexes are 1 and 2, so 0 and 3 test one step outside at each end. A second dimension is
  // refused with the same message.
  Variant a = VarArrayCreate(1, 2);
  EXPECT_EQ("Variant or safe array index out of bounds", MessageOf<E>([&] { (void)a[0]; }));
  EXPECT_EQ("Variant or safe array index out of bounds", MessageOf<E>([&] { a.SetElement(3, 1); }));
  EXPECT_EQ("Variant or safe array index out of bounds", MessageOf<E>([&] { VarArrayHighBound(a, 2); }));
  EXPECT_EQ("Variant is not an array", MessageOf<E>([] { VarArrayHighBound(Null(), 1); }));
  EXPECT_EQ("Variant is not an array", MessageOf<E>([] { (void)Variant(5)[0]; }));
}

TEST(VariantCompare, Relationships) {
  struct Case {
    Variant a, b;
    TVariantRelationship expected;
  };
  // Null equals only Null and is otherwise unequal, without an order. 9007199254740993 is 2^53 +
  // 1, which a double cannot hold, so two integers must be compared as integers. "10" against 9
  // compares by value, since as texts "10" would come first. Arrays are compared element by
  // element, and an array never equals a plain value.
  const Case cases[] = {
      {Null(), Null(), vrEqual},
      {Null(), Variant(1), vrNotEqual},
      {Variant(""), Null(), vrNotEqual},
      {Variant(), Variant(0), vrEqual}, // Empty counts as 0 or ""
      {Variant(), Variant(""), vrEqual},
      {Variant(1), Variant(2), vrLessThan},
      {Variant(2), Variant(1.5), vrGreaterThan},
      {Variant(2), Variant(2.0), vrEqual},
      {Variant(Currency::FromScaled(25000)), Variant(2.5), vrEqual},
      {Variant(int64_t{9007199254740993}), Variant(int64_t{9007199254740992}), vrGreaterThan},
      {Variant(At(2024, 3, 5)), Variant(At(2024, 3, 6)), vrLessThan},
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("abc"), Variant("ABC"), vrGreaterThan}, // case matters
      {Variant("10"), Variant(9), vrGreaterThan},      // text that is a number compares by value
      {Variant(9), Variant("10"), vrLessThan},
      {Variant("2.50"), Variant(2.5), vrEqual},
      {Variant("abc"), Variant(5), vrGreaterThan}, // otherwise as texts
      {Variant("05/03/2024"), Variant(At(2024, 3, 5)), vrEqual},
      {Variant("True"), Variant(true), vrEqual},
      {VarArrayOf({1, "a"}), VarArrayOf({1, "a"}), vrEqual},
      {VarArrayOf({1, "a"}), VarArrayOf({1, "b"}), vrLessThan},
      {VarArrayOf({1}), Variant(1), vrNotEqual},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, VarCompareValue(c.a, c.b)) << VarToStr(c.a) << " vs " << VarToStr(c.b);
}

TEST(VariantCompare, SameValueAndSortOrder) {
  EXPECT_TRUE(VarSameValue(Null(), Null()));
  EXPECT_TRUE(VarSameValue(Variant(), Variant()));
  // Stricter than VarCompareValue, which treats Empty and 0 as equal.
  EXPECT_FALSE(VarSameValue(Variant(), Variant(0))); // Empty is the same only as Empty
  EXPECT_FALSE(VarSameValue(Variant(0), Variant()));
  EXPECT_FALSE(VarSameValue(Null(), Variant()));
  EXPECT_TRUE(VarSameValue(Variant(3), Variant("3")));
  EXPECT_EQ(Variant("x"), Variant(std::string("x")));

  std::vector<Variant> values = {Variant(3), Null(), Variant(-1.5), Variant(), Variant(2), Null()};
  // Sorting needs an order for every pair, which VarCompareValue lacks for Null. VarCompareOrder
  // places Empty first, then Null, then the values.
  std::stable_sort(values.begin(), values.end(),
                   [](const Variant& a, const Variant& b) { return VarCompareOrder(a, b) < 0; });
  std::vector<std::string> texts;
  // Null must be tested before AsString, which would throw on it, and Empty would show up as blank
  // text.
  for (const Variant& v : values)
    texts.push_back(v.IsNull() ? "null" : v.IsEmpty() ? "empty" : v.AsString());
  EXPECT_EQ((std::vector<std::string>{"empty", "null", "null", "-1.5", "2", "3"}), texts);
}

TEST(VarAsType, ConvertsToTheKindOfTheCode) {
  // The code selects the kind, not the width: varInteger gives the same Integer kind that holds
  // 64-bit numbers.
  EXPECT_EQ(TVarKind::Integer, VarAsType(Variant("12"), varInteger).Kind());
  EXPECT_EQ(12, VarAsType(Variant("12"), varInteger).AsInteger());
  EXPECT_EQ("2.5", VarAsType(Variant(2.5), varOleStr).AsString());
  EXPECT_EQ(TVarKind::DateTime, VarAsType(Variant(45356.0), varDate).Kind());
  EXPECT_EQ(TVarKind::Currency, VarAsType(Variant(1), varCurrency).Kind());
  // Converting to varNull drops the value, while converting a Null to a number is refused.
  EXPECT_TRUE(VarAsType(Variant(1), varNull).IsNull());
  EXPECT_THROW(VarAsType(Null(), varInteger), EVariantTypeCastError);
}
