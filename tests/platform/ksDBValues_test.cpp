/*
 * Checks the conversions between database values and text: dates to and from ISO form, and legacy
 * code pages and UTF-16 to and from UTF-8. Expected strings are spelled as bytes, so the results
 * do not depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include "platform/db/ksDBTypes.h"
#include "platform/db/ksDBValues.h"

namespace {

TEST(ISODates, ReadAndWrite) {
  const TDateTime date = EncodeDate(2024, 2, 29);
  const TDateTime stamp = ComposeDateTime(date, EncodeTime(7, 5, 3, 250));
  EXPECT_EQ("2024-02-29", DateTimeToISO(date, false));
  EXPECT_EQ("2024-02-29 07:05:03.250", DateTimeToISO(stamp, true));
  EXPECT_EQ("1850-06-01 12:00:00",
            DateTimeToISO(ComposeDateTime(EncodeDate(1850, 6, 1), EncodeTime(12, 0, 0, 0)), true));
  struct TCase {
    const char* Text;
    bool Valid;
    double Expected;
  };
  const TCase cases[] = {{"2024-02-29", true, date.Val},
                         {"2024-02-29 07:05:03.25", true, stamp.Val},
                         {"2024-02-29T07:05:03.250", true, stamp.Val},
                         {"07:05:03.250", true, EncodeTime(7, 5, 3, 250).Val},
                         {"2023-02-29", false, 0},
                         {"2024-02-29 25:00", false, 0},
                         {"29/02/2024", false, 0},
                         {"2024-02-29x", false, 0}};
  // The fraction .25 reads as 250 milliseconds, a T may stand for the blank, and 2023-02-29 fails
  // because 2023 is no leap year.
  for (const TCase& c : cases) {
    TDateTime value;
    EXPECT_EQ(c.Valid, TryISOToDateTime(c.Text, value)) << c.Text;
    if (c.Valid) {
      // A billionth of a day is about 0.09 milliseconds, so a value one millisecond off would
      // still fail.
      EXPECT_NEAR(c.Expected, value.Val, 1e-9) << c.Text;
    }
  }
}

TEST(CodePages, LegacyTextAndUTF16) {
  TCodePageConverter page("WINDOWS-1252");
  EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", page.ToUTF8("caf\xE9 \x80"));
  EXPECT_EQ("caf\xE9 \x80", page.FromUTF8("caf\xC3\xA9 \xE2\x82\xAC"));
  // Undefined in Windows-1252: marked, and the rest still read.
  EXPECT_EQ("a?b", page.ToUTF8("a\x81"
                               "b"));
  EXPECT_THROW(TCodePageConverter("NO-SUCH-PAGE"), EDatabaseError);
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::u16string wide = UTF8ToUTF16(text);
  // Three characters take one unit each and the last, beyond U+FFFF, a surrogate pair: 3 + 2 = 5.
  EXPECT_EQ(5u, wide.size());
  EXPECT_EQ(text, UTF16ToUTF8(wide));
}

} // namespace
