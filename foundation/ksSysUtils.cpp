/*
 * Turns calendar dates and times into a day-count double and back, and supplies ASCII text
 * helpers, integer parsing and process-wide hooks. Encoding shifts a std::chrono day count from
 * its 1970 base to the 1899 one, and decoding shifts it back. Date and Time both take their value
 * from Now, so a single SetClock call governs all three. Pause goes through ProcessMessages, which
 * on the starting thread empties the work queue before it calls its hook. The clock and the queue
 * each have their own mutex; the pump and pause hooks have none, so install them before other
 * threads can reach them.
 */
#include "foundation/ksSysUtils.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Day number of 30 Dec 1899 counted from 1970-01-01.
constexpr int64_t kEpochOffsetDays = -25569;

// Guards gClock, which one thread may replace while another is inside Now.
std::mutex gClockMutex;
TClockFunc gClock;

TDateTime SystemNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  // localtime_r fills the caller's struct, so threads reading the clock together do not share a
  // buffer.
  localtime_r(&secs, &local);
  // The tm fields stop at whole seconds, so the milliseconds come from the original time point.
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  TDateTime date, time;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second arrives as 60, which TryEncodeTime rejects, leaving time at 0 (midnight); it is
  // held at 59 instead.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59, ms, time);
  return ComposeDateTime(date, time);
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare as
// negative and be trimmed.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInAMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The upper limit for the day depends on year and month: 29 Feb 2024 passes, 29 Feb 2023 does
  // not. On failure result keeps its old value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  using namespace std::chrono;
  sys_days days = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                  std::chrono::day{static_cast<unsigned>(day)};
  // Subtracting the negative offset adds 25569, so 1 Jan 1970 (day 0 for chrono) becomes 25569.
  result = TDateTime(static_cast<double>(days.time_since_epoch().count() - kEpochOffsetDays));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The time is a fraction of a day: 06:00 is 21600000 / 86400000 = 0.25.
  result = TDateTime((hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  double d = std::trunc(date.Val);
  double t = std::fabs(time.Val - std::trunc(time.Val));
  // Before the base date the time moves away from zero: day -1 at 0.25 gives -1.25. Adding would
  // give -0.75, which truncates to day 0.
  return TDateTime(d < 0 ? d - t : d + t);
}

// The open bounds admit any time of day on the edge days: -693593.75 still truncates to 1 Jan
// 0001.
bool IsCalendarDateTime(TDateTime value) {
  // trunc(value) from 1 Jan 0001 (-693593) to 31 Dec 9999 (2958465).
  return std::isfinite(value.Val) && value.Val > -693594.0 && value.Val < 2958466.0;
}

void CheckCalendarDateTime(TDateTime value) {
  if (!IsCalendarDateTime(value)) throw EConvertError("Invalid argument to date decode");
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  using namespace std::chrono;
  // Must come before the cast below, since converting NaN or a huge double to an integer is
  // undefined.
  CheckCalendarDateTime(value);
  // trunc, not floor: -1.25 belongs to day -1, while floor would give -2.
  int64_t whole = static_cast<int64_t>(std::trunc(value.Val)) + kEpochOffsetDays;
  year_month_day ymd{sys_days{days{whole}}};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  if (!std::isfinite(value.Val)) throw EConvertError("Invalid argument to date decode");
  double frac = std::fabs(value.Val - std::trunc(value.Val));
  // Round to the millisecond, as stored times are whole milliseconds.
  int64_t ms = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
  // A fraction less than half a millisecond short of midnight rounds up to 86400000, which would
  // decode as hour 24. It is held at 23:59:59.999 because the day is not carried.
  if (ms >= static_cast<int64_t>(MSecsPerDay)) ms = static_cast<int64_t>(MSecsPerDay) - 1;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  CheckCalendarDateTime(value);
  // 30 Dec 1899 was a Saturday.
  int64_t whole = static_cast<int64_t>(std::trunc(value.Val));
  // Day 1, 31 Dec 1899, was a Sunday, so it gives remainder 0 and result 1.
  int64_t r = (whole - 1) % 7;
  // In C++ the remainder takes the sign of the dividend: day -1 gives -2, becomes 5 here, and
  // returns 6, Friday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime value) {
  return TDateTime(std::trunc(value.Val));
}

TDateTime TimeOf(TDateTime value) {
  return TDateTime(std::fabs(value.Val - std::trunc(value.Val)));
}

void SetClock(TClockFunc clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClock = std::move(clock);
}

TDateTime Now() {
  // The clock is copied under the lock and called after its release, so a clock function may
  // itself call Now or SetClock without deadlock.
  TClockFunc clock;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    clock = gClock;
  }
  return clock ? clock() : SystemNow();
}

TDateTime Date() {
  return DateOf(Now());
}

namespace {
TProcessMessagesFunc gProcessMessages;
}

void SetProcessMessagesHook(TProcessMessagesFunc hook) {
  gProcessMessages = std::move(hook);
}

namespace {
std::mutex gQueuedWorkLock;
std::deque<std::function<void()>> gQueuedWork;
// Set while the program's libraries load, before main: on the thread the
// program started on.
const std::thread::id gMainThread = std::this_thread::get_id();
} // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThread;
}

namespace {
// strerror_r comes in two forms: the GNU one returns the text, the POSIX one
// fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
  // The return type of strerror_r selects the overload, so on a given platform the other one stays
  // unused.
  return text;
}
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
} // namespace

std::string SystemErrorText(int error) {
  char buffer[256] = {};
  // The GNU form may return a fixed string and leave buffer untouched, so the returned pointer is
  // what counts. It is copied into the std::string before buffer goes out of scope.
  return ErrorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

void QueueOnMainThread(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(gQueuedWorkLock);
  gQueuedWork.push_back(std::move(work));
}

void ProcessMessages() {
  for (; IsMainThread();) {
    std::function<void()> work;
    {
      // The lock covers only the removal. Work runs unlocked, so it may queue more work, which
      // this same loop then runs. An item that throws is already off the queue; later items stay
      // for the next call, and the hook is skipped.
      std::lock_guard<std::mutex> lock(gQueuedWorkLock);
      if (gQueuedWork.empty()) break;
      work = std::move(gQueuedWork.front());
      gQueuedWork.pop_front();
    }
    work();
  }
  if (gProcessMessages) gProcessMessages();
}

namespace {
TPauseFunc gPause;
}

void SetPauseHook(TPauseFunc hook) {
  gPause = std::move(hook);
}

// The hook replaces only the wait; the pump runs either way, and its time comes on top of the
// milliseconds asked for.
void Pause(int milliseconds) {
  ProcessMessages();
  if (gPause)
    gPause(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Calling Date and then Time reads the clock twice and can straddle midnight; where both are
// needed, call Now once and split it.
TDateTime Time() {
  return TimeOf(Now());
}

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlankOrControl(s[i]))
    ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlankOrControl(s[n - 1]))
    --n;
  return std::string(s.substr(0, n));
}

char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

static char LoCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Folding is byte for byte, so length and positions match the source; StringReplace depends on
// this.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    c = UpCase(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    c = LoCase(c);
  return r;
}

// Bytes compare as unsigned after folding, so non-ASCII text sorts after ASCII. When one text is
// the start of the other, the shorter sorts first: "ab" before "ABC".
int CompareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(UpCase(a[i]));
    unsigned char cb = static_cast<unsigned char>(UpCase(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

bool EndsText(std::string_view suffix, std::string_view s) {
  // The size test comes first because the unsigned subtraction would wrap for a suffix longer than
  // s.
  return s.size() >= suffix.size() && SameText(suffix, s.substr(s.size() - suffix.size()));
}

std::size_t Pos(std::string_view sub, std::string_view s, std::size_t offset) {
  if (sub.empty() || offset < 1 || offset > s.size()) return 0;
  std::size_t p = s.find(sub, offset - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string Copy(std::string_view s, std::ptrdiff_t index, std::ptrdiff_t count) {
  if (index < 1) index = 1;
  auto size = static_cast<std::ptrdiff_t>(s.size());
  if (index > size || count <= 0) return {};
  // Clips without adding index and count, which could overflow for a huge count. Copy("hello", 4,
  // 10) leaves 5 - 4 + 1 = 2 characters, "lo".
  if (count > size - index + 1) count = size - index + 1;
  return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          unsigned flags) {
  // An empty pattern matches everywhere without moving from forward, so replacing all would not
  // end.
  if (oldPattern.empty()) return std::string(s);
  const bool ignoreCase = flags & rfIgnoreCase;
  // The search runs on folded copies while the output is cut from s, so text outside the matches
  // keeps its case.
  const std::string hay = ignoreCase ? UpperCase(s) : std::string(s);
  const std::string needle = ignoreCase ? UpperCase(oldPattern) : std::string(oldPattern);
  std::string result;
  std::size_t from = 0;
  while (true) {
    std::size_t p = hay.find(needle, from);
    if (p == std::string::npos) break;
    result.append(s.substr(from, p - from));
    result.append(newPattern);
    // Continues after the match in the source, so inserted text is not searched: replacing "a" by
    // "aa" ends.
    from = p + needle.size();
    if (!(flags & rfReplaceAll)) break;
  }
  result.append(s.substr(from));
  return result;
}

std::string QuotedStr(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  r += '\'';
  return r;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

// Writes value only on success. Only spaces in front are skipped; a tab or a trailing blank fails
// as a non-digit.
bool TryStrToInt(std::string_view s, int64_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects empty text, a lone sign and a bare "$" or "0x".
  if (i >= s.size()) return false;
  uint64_t acc = 0;
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Tests before multiplying, so acc cannot wrap. At the positive limit, with acc
    // 922337203685477580, digit 7 passes and digit 8 fails.
    if (acc > (limit - digit) / base) return false;
    acc = acc * base + digit;
  }
  // Negating as unsigned lets the lowest int64_t through; negating it as signed would overflow.
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

int64_t StrToInt(std::string_view s) {
  int64_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

int64_t StrToIntDef(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt(s, v) ? v : def;
}
