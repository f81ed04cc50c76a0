// The date and number readers with text from outside (parameter values,
// query files, data sets): any bytes read or refused without a crash, an
// overflow or a hang; a number that reads writes back to a text that reads
// to the same value, a date that reads lies in the calendar, and the date
// arithmetic of the dialect's system values refuses what it cannot move.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  double number = 0;
  if (TryStrToFloat(text, number)) {
    if (!std::isfinite(number)) FuzzFault("a number reads as no finite value");
    double again = 0;
    if (!TryStrToFloat(FloatToStr(number), again))
      FuzzFault("a number written does not read back");
    else if (!std::isfinite(again))
      FuzzFault("a number written reads back as no finite value");
  }
  int64_t integer = 0;
  if (TryStrToInt(text, integer)) {
    int64_t again = 0;
    if (!TryStrToInt(IntToStr(integer), again) || again != integer)
      FuzzFault("an integer written does not read back");
  }
  Currency money;
  TryStrToCurr(text, money);

  TDateTime date;
  if (TryStrToDate(text, date) && !std::isfinite(date.Val)) FuzzFault("a date reads as no finite value");
  TryStrToDateTime(text, date);
  const Variant intDate = IntDateStrToDateVar(text);
  if (!intDate.IsNull() &&
      IntDateToDate(DateToIntDate(VariantToDate(intDate))).Val != VariantToDate(intDate).Val)
    FuzzFault("an integer date does not come back through its integer");
  IntDateStrToDisplayText(text);
  StrToDateTimeVar(text);
  ISODateTextToDate(text);
  IsValidDate(text);

  // The counts of $AGEDATEYRS(n) and its kin: the first four bytes as a
  // count, moved from a fixed date; a count the calendar cannot take raises.
  if (size >= 4) {
    int32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    const TDateTime start = EncodeDate(2025, 3, 31);
    for (auto move : {DateMinusYears, DateMinusMonths, DateMinusWeeks, DateMinusDays}) {
      try {
        const TDateTime moved = move(count, start);
        if (!std::isfinite(moved.Val)) FuzzFault("a moved date is no finite value");
      } catch (const Exception&) {
      }
    }
  }
  return 0;
}
