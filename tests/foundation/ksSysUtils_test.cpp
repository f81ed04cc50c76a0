/*
 * Exercises the date, clock, message-pump, text and integer helpers with fixed inputs and exact
 * results. Dates are day serials held in a double, which the encode and decode functions must turn
 * back into each other. The clock, the pause hook and the message hook are replaced by lambdas and
 * later reset with nullptr, so one test's replacement does not reach the next. The queue test
 * passes work from a worker thread to the main thread and reads the shared vectors after the join.
 */
#include "foundation/ksSysUtils.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

TEST(DateTime, EncodeAndDecodeRoundTrip) {
  struct Case {
    int y, m, d;
    double serial;
  };
  // Serial 0 is 30 December 1899, so 1 January 1900 is 2 and dates before the start are negative.
  // The rows cover both signs and a leap day in a century year.
  const Case cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2026, 12, 13, 46369}, {1708, 5, 5, -70000}, {2000, 2, 29, 36585}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.serial, EncodeDate(c.y, c.m, c.d).Val) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(TDateTime(c.serial), y, m, d);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.m, m);
    EXPECT_EQ(c.d, d);
  }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  TDateTime out;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out)); // Gregorian: 1900 was not a leap year
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2026, 13, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_THROW(EncodeDate(2026, 4, 31), EConvertError);
}

TEST(DateTime, NegativeValuesKeepThePositiveTimeOfDay) {
  // 29 Dec 1899 06:00 is stored as -1.25.
  TDateTime dt = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  EXPECT_DOUBLE_EQ(-1.25, dt.Val);
  int h, n, s, ms, y, m, d;
  DecodeTime(dt, h, n, s, ms);
  DecodeDate(dt, y, m, d);
  EXPECT_EQ(6, h);
  EXPECT_EQ(29, d);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(1, DayOfWeek(EncodeDate(2026, 12, 13))); // a Sunday
  EXPECT_EQ(7, DayOfWeek(EncodeDate(1899, 12, 30))); // a Saturday
  // A negative serial needs care with the remainder. Serial 0 is a Saturday and -70000 is a
  // multiple of 7, so -69998 lies two days after a Saturday, a Monday.
  EXPECT_EQ(2, DayOfWeek(EncodeDate(1708, 5, 7)));   // a Monday
}

TEST(Clock, ReplaceableForTests) {
  TDateTime fixed = ComposeDateTime(EncodeDate(2026, 12, 13), EncodeTime(10, 5, 0, 0));
  SetClock([fixed] { return fixed; });
  EXPECT_EQ(fixed.Val, Now().Val);
  EXPECT_EQ(EncodeDate(2026, 12, 13).Val, Date().Val);
  // A null clock brings the real time back. The next check therefore needs a machine whose date is
  // past 1 January 2026.
  SetClock(nullptr);
  EXPECT_GT(Now().Val, EncodeDate(2026, 1, 1).Val);
}

TEST(Clock, APausePumpsMessagesThenWaitsThroughItsHook) {
  std::vector<std::string> calls;
  SetProcessMessagesHook([&] { calls.push_back("pump"); });
  SetPauseHook([&](int milliseconds) { calls.push_back("wait " + std::to_string(milliseconds)); });
  Pause(40);
  // Both hooks hold a reference to the local vector, so they must be cleared before it goes out of
  // scope.
  SetPauseHook(nullptr);
  SetProcessMessagesHook(nullptr);
  EXPECT_EQ((std::vector<std::string>{"pump", "wait 40"}), calls);
}

// Work queued for the UI thread runs only when that thread pumps: a worker
// that pumps between its steps leaves it queued, in order.
TEST(Clock, OnlyTheUIThreadRunsTheWorkQueuedForIt) {
  std::vector<std::string> ran;
  std::vector<std::string> pumps;
  SetProcessMessagesHook([&] { pumps.push_back(IsMainThread() ? "ui" : "worker"); });
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    QueueOnMainThread([&] { ran.push_back(IsMainThread() ? "first on ui" : "first on worker"); });
    QueueOnMainThread([&] { ran.push_back(IsMainThread() ? "second on ui" : "second on worker"); });
    // The worker's pump calls the hook, which records "worker", but must leave both queued items
    // where they are.
    ProcessMessages();
  });
  // Joining first lets the main thread read both vectors without a lock.
  worker.join();
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(IsMainThread());
  ProcessMessages();
  SetProcessMessagesHook(nullptr);
  EXPECT_EQ((std::vector<std::string>{"first on ui", "second on ui"}), ran);
  EXPECT_EQ((std::vector<std::string>{"worker", "ui"}), pumps);
}

TEST(Text, SystemErrorTextNamesTheErrorOnAnyThread) {
  std::string onWorker;
  std::thread worker([&] { onWorker = SystemErrorText(ENOENT); });
  worker.join();
  EXPECT_EQ("No such file or directory", SystemErrorText(ENOENT));
  EXPECT_EQ("No such file or directory", onWorker);
  // A number with no known error must still give some text.
  EXPECT_FALSE(SystemErrorText(123456).empty());
}

// Trim and TrimView take off the same characters: the blank and every
// control character below it, at both ends only; DEL and bytes of multi-byte
// characters stay. The view lies inside the text it trims.
TEST(Text, TrimAndTrimViewTakeOffBlanksAndControlCharacters) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would end at the first one. The \xa0
  // rows matter where char is signed: that byte is then negative and would pass for a control
  // character in a signed comparison.
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\x01\x1f a \x1f\x01", "a"},
      {"\0a\0"s, "a"},
      {"a \t b", "a \t b"},
      {"\x7f a \x7f", "\x7f a \x7f"},
      {" \xc3\x84 ", "\xc3\x84"},
      {"\xa0x\xa0", "\xa0x\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.trimmed, Trim(c.text));
    const std::string_view view = TrimView(c.text);
    EXPECT_EQ(c.trimmed, view);
    EXPECT_TRUE(view.empty() ||
                (view.data() >= c.text.data() && view.data() + view.size() <= c.text.data() + c.text.size()));
  }
}

TEST(Text, TrimCaseAndCompare) {
  EXPECT_EQ("a b", Trim("\t a b \r\n"));
  EXPECT_EQ("ÄBC", UpperCase("Äbc")); // UTF-8 bytes untouched
  EXPECT_TRUE(SameText("Select", "SELECT"));
  // Case is ignored, so c against d decides. Compared as bytes, the lower-case a would sort after
  // A and turn the result round.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  // Positions count from 1. Searching from 3 skips the match at 2 and finds the one at 5.
  EXPECT_EQ(5u, Pos("ab", "xabyab", 3));
  EXPECT_EQ("bc", Copy("abc", 2, 10));
  EXPECT_EQ("", Copy("abc", 4, 1));
  EXPECT_EQ("xAbxA", StringReplace("aAbaA", "a", "x", rfReplaceAll));
  EXPECT_EQ("xxbxx", StringReplace("aAbaA", "A", "x", rfReplaceAll | rfIgnoreCase));
  EXPECT_EQ("xAbaA", StringReplace("aAbaA", "a", "x", rfNone));
  EXPECT_EQ("'it''s'", QuotedStr("it's"));
}

TEST(Integers, ConversionRules) {
  int64_t v = 0;
  EXPECT_TRUE(TryStrToInt("  -42", v));
  EXPECT_EQ(-42, v);
  EXPECT_TRUE(TryStrToInt("$1F", v));
  EXPECT_EQ(31, v);
  EXPECT_FALSE(TryStrToInt("12 ", v));
  EXPECT_FALSE(TryStrToInt("", v));
  // One above the largest 64-bit value is refused, while the smallest is accepted although its
  // magnitude does not fit as a positive number.
  EXPECT_FALSE(TryStrToInt("9223372036854775808", v));
  EXPECT_TRUE(TryStrToInt("-9223372036854775808", v));
  EXPECT_EQ(7, StrToIntDef("x", 7));
  try {
    StrToInt("1.5");
    // Reached when nothing was thrown; the try block is there so that the message can be compared
    // as well.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ("'1.5' is not a valid integer value", e.Message());
  }
}
