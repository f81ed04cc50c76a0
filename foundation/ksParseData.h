#pragma once
// Values as the system writes them into SQL, XML and spreadsheets: SQL string
// quoting, SQL date literals per database kind and their parsing back, ISO
// date-times, integer dates (YYYYMMDD), date arithmetic with month-end rules,
// the date-period presets, spreadsheet cell references, host identifiers and
// version comparison. All routines are stateless.

#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"

#include <cstdint>
#include <string>
#include <string_view>

// The missing date (5 May 1708 00:00). SQL literal builders write it as NULL.
constexpr TDateTime NoDate{-70000.0};
// NoDate as it stands in XML files.
inline constexpr const char* NoDateISOText = "1708-05-05T00:00:00";

// ---------------------------------------------------------------------------
// SQL quoting

// Every double quote and every apostrophe replaced by two apostrophes (the
// portable XML form relies on this rule).
std::string EscapeSQLQuotes(std::string_view s);
// NULL for an empty text, else the text in apostrophes with its apostrophes
// doubled; double quotes are kept as they are.
std::string QuoteSQLStringOrNull(std::string_view s);
// NULL for an empty text, else EscapeSQLQuotes of the text in double quotes.
std::string DoubleQuoteSQLStringOrNull(std::string_view s);

// ---------------------------------------------------------------------------
// SQL date literals. dbType is the IntDBType of the database: 0 ODBC escape,
// 1 and 3 InterBase, 2 and 5 SQL Server, 4 ISO, 6 and above dd/mm/yyyy.
// 0 and NoDate give NULL.

std::string DateToSQLLiteral(int dbType, TDateTime date);
std::string DateTimeToSQLLiteral(int dbType, TDateTime dateTime);
// Reads a date literal back (apostrophes removed, fields at fixed positions);
// NoDate when the text is too short or its fields are not a valid date.
TDateTime SQLLiteralToDate(std::string_view text, int dbType);

// ---------------------------------------------------------------------------
// ISO date-times

// "YYYY-MM-DDThh:mm:ss".
std::string DateTimeToISO(TDateTime dt);
// NoDate for a text without "T" or equal to NoDateISOText, or whose date part
// does not read; a time part that does not read leaves the date at midnight.
TDateTime ISOToDateTime(std::string_view s);
// Same length as the mask; a "9" in the mask stands for any digit, every other
// mask character must be matched as it is.
bool MatchesDigitMask(std::string_view s, std::string_view mask);
// "yyyy-mm-dd" or "yyyymmdd": on success dt's date part is replaced, its time kept.
bool ParseISODatePart(std::string_view s, TDateTime& dt);
// "hh:mm:ss", "hhmmss", "hh:mm" or "hhmm", with seconds optionally followed by
// "." and a whole number of milliseconds: on success dt's time part is replaced.
bool ParseISOTimePart(std::string_view s, TDateTime& dt);

// A date text "yyyy-mm-dd" or "yyyymmdd" read as an integer-date text; NoDate
// when it does not read.
TDateTime ISODateTextToDate(std::string_view s);

// ---------------------------------------------------------------------------
// Integer dates and display

// The integer YYYYMMDD.
int DateToIntDate(TDateTime d);
// The date of an eight-digit "YYYYMMDD" as a Variant; a day or month "00"
// counts as "01". Null for any other text or an invalid date.
Variant IntDateStrToDateVar(std::string_view s);
// The date of the integer YYYYMMDD; NoDate when it is not one.
TDateTime IntDateToDate(int64_t n);
std::string IntDateToDisplayText(int64_t n);
// "DD/MM/YYYY" with the settings' date separator; a partial date with day "00"
// as "Mmm YYYY", with day and month "00" as "YYYY". Empty for any other text.
std::string IntDateStrToDisplayText(std::string_view s);
// "'DD/MM/YYYY'".
std::string DateToQuotedDMY(TDateTime d);
// Null for an empty text or one that is not a date-time (full stops count as
// date separators).
Variant StrToDateTimeVar(std::string_view s);
// Null for an empty text or one that is not an integer.
Variant StrToIntVar(std::string_view s);
// NoDate for Empty, Null or NoDate; otherwise the value as a date-time.
TDateTime VariantToDate(const Variant& v);
// Digits and exactly two of the settings' date separators, forming a date.
bool IsValidDate(std::string_view s);
// Days times 1440 plus hours times 60 plus minutes; the time of day of a
// negative value counts negative.
int64_t DateTimeToMinutes(TDateTime dt);
std::string BoolToYesNo(bool b);
std::string BoolToTrueFalse(bool b);
std::string BoolToYN(bool b);
// True when the text begins with a capital "Y".
bool YesNoToBool(std::string_view s);
bool IntToBool(int64_t n);

// ---------------------------------------------------------------------------
// Date arithmetic

// Adds n units to date; unit "Y" years, "M" months, "W" weeks, "D" days. Months
// and years drop the time of day and move a day missing from the target month
// to day 30, or 28 in February; days and weeks keep it. Any other unit returns
// date unchanged. Raises EConvertError when the result lies outside years 1..9999.
TDateTime IncDate(int n, std::string_view unit, TDateTime date);
TDateTime DateMinusYears(int n, TDateTime date);
TDateTime DateMinusMonths(int n, TDateTime date);
TDateTime DateMinusWeeks(int n, TDateTime date);
TDateTime DateMinusDays(int n, TDateTime date);
TDateTime DateMinusYMD(int years, int months, int days, TDateTime date);
TDateTime FirstDayOfMonth(TDateTime d);
TDateTime LastDayOfMonth(TDateTime d);
// Gregorian; 0 for a month outside 1..12.
int DaysInMonth(int month, int year);
// 1 for Monday .. 7 for Sunday.
int DayOfWeekMondayFirst(TDateTime d);
// Whole years, months and days from fromDate to toDate. Raises Exception
// "Error: [Get Period ] " + the cause for a value that is not a calendar date.
void GetPeriod(int& years, int& months, int& days, TDateTime fromDate, TDateTime toDate);

// ---------------------------------------------------------------------------
// Period presets: first and last day of the period around date.

void PeriodThisWeek(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodThisMonth(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodThisQuarter(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodThisYear(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodLastMonth(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodLastQuarter(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodLastYear(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodLastYearFromToday(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodNextMonth(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodNextQuarter(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodNextYear(TDateTime& first, TDateTime& last, TDateTime date);
void PeriodNextYearFromToday(TDateTime& first, TDateTime& last, TDateTime date);

// ---------------------------------------------------------------------------
// Spreadsheet cell references

// Column letters (A, Z, AA, ...); col counts from 0 with zeroBased, else from
// 1. Empty for a column before the first.
std::string ColumnToLetters(int col, bool zeroBased);
// Reads one reference such as "$B$12" from the front of ref and leaves the
// rest in ref. False for an empty or malformed reference.
bool ParseCellRef(std::string& ref, int& col, int& row, bool& colAbsolute, bool& rowAbsolute, bool zeroBased);
// "Sheet!$A$1:$B$2" as "A1:B2", "A1" as "A1"; empty when a part is malformed.
std::string NormaliseCellRange(std::string_view ref);

// ---------------------------------------------------------------------------
// Host identifiers: four characters in a 64-symbol alphabet.

int Base64Digit(char c);
// 0 unless s has exactly 4 characters.
int Base64IDToInt(std::string_view s);

// ---------------------------------------------------------------------------
// Versions

// True when both are four-part versions ("2.5.0.10") and the first numeric
// part that differs is smaller in v1.
bool IsOlderVersion(std::string_view v1, std::string_view v2);
