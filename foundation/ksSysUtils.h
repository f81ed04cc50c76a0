#pragma once
// Basic routines every unit relies on: the exception base, the date-time value
// and its calendar, the replaceable clock, and the plain text and number
// conversions. Case folding is ASCII only, so UTF-8 text passes through intact.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// Base of the system's exceptions; the message is the exact text shown to the user.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Root of the classes that the session and data module hold on behalf of the
// upper layers of the system: they own them through this base.
class TObject {
public:
  virtual ~TObject() = default;
};

// A text that does not convert to the value asked for.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Date-time: days since 30 December 1899, the fraction being the time of day.
// For negative values the whole part is the day and the absolute value of the
// fraction the time (-1.25 is 29 Dec 1899 06:00).

struct TDateTime {
  double Val = 0.0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double value) : Val(value) {}
  constexpr operator double() const { return Val; }
};

constexpr double MSecsPerDay = 86400000.0;

bool IsLeapYear(int year);
// Days of the month in the Gregorian calendar; 0 for a month outside 1..12.
int DaysInAMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" for an invalid date.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to time encode" for an invalid time.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Date part plus time part, keeping the time positive for dates before 1899.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// True when value is a finite date-time whose day lies in years 1..9999.
bool IsCalendarDateTime(TDateTime value);
// Raises EConvertError "Invalid argument to date decode" for a value that is
// not IsCalendarDateTime (NaN, infinite, before year 1 or after 9999).
void CheckCalendarDateTime(TDateTime value);

// DecodeDate raises as CheckCalendarDateTime; DecodeTime raises the same
// error for a value that is not finite.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// 1 for Sunday .. 7 for Saturday.
int DayOfWeek(TDateTime value);
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// The clock: Now, Date and Time read it. Tests fix it with SetClock; an empty
// function restores the system clock (local time).
using TClockFunc = std::function<TDateTime()>;
void SetClock(TClockFunc clock);
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The message pump that long work calls between its steps, so a window can
// repaint and its Stop button can be pressed. The program with windows sets
// it; headless it does nothing. Called on the thread that runs the work.
using TProcessMessagesFunc = std::function<void()>;
void SetProcessMessagesHook(TProcessMessagesFunc hook);
// On the UI thread runs the work queued for it, then the hook; on any other
// thread only the hook (queued work waits for the UI thread).
void ProcessMessages();
// Queues work for the UI thread from any thread: the next ProcessMessages
// there runs it, in the order queued.
void QueueOnMainThread(std::function<void()> work);
// The thread the program started on (the UI thread).
bool IsMainThread();

// The system's text of an errno value; safe on any thread.
std::string SystemErrorText(int error);

// A short wait inside long work, such as the pause before a retry: the
// message pump runs first, then the wait. Tests replace the wait with
// SetPauseHook; an empty function restores the real one.
using TPauseFunc = std::function<void(int milliseconds)>;
void SetPauseHook(TPauseFunc hook);
void Pause(int milliseconds);

// ---------------------------------------------------------------------------
// Text

// Removes leading and trailing characters up to and including the blank
// (control characters too).
std::string Trim(std::string_view s);
// The same trim without a copy: the part of s that Trim returns.
inline std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
char UpCase(char c);
// Comparison ignoring ASCII case; CompareText is <0, 0, >0.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// 1-based position of sub in s, 0 when absent (searching from 1-based offset).
std::size_t Pos(std::string_view sub, std::string_view s, std::size_t offset = 1);
// 1-based substring of count characters from index; the parts of the range
// outside the text are clipped (a start before 1 counts from 1).
std::string Copy(std::string_view s, std::ptrdiff_t index, std::ptrdiff_t count);

enum TReplaceFlag : unsigned { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          unsigned flags);

// 'text' with every apostrophe doubled.
std::string QuotedStr(std::string_view s);

// ---------------------------------------------------------------------------
// Integers

std::string IntToStr(int64_t value);
// Accepts optional blanks in front, a sign, decimal digits or "$"/"0x" hex.
bool TryStrToInt(std::string_view s, int64_t& value);
// Raises EConvertError "'<s>' is not a valid integer value".
int64_t StrToInt(std::string_view s);
int64_t StrToIntDef(std::string_view s, int64_t def);
