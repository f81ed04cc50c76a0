#pragma once
// Free routines on texts: words and parts, searching and replacing, case
// outside quotes and brackets, person names, and values in connection strings.
// None keeps state and none raises on ordinary input. Positions are 1-based
// byte positions; a blank is the character 32; case folding is ASCII only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Words and parts

// Trailing white space removed, then the characters before the first blank or "(".
std::string FirstWord(std::string_view s);
// The last blank-separated word of the trimmed text.
std::string LastWord(std::string_view s);
// 0 for a blank text, else the blanks in the trimmed text plus one (a double
// blank counts twice).
int WordCount(std::string_view s);
// The n-th word counted from 0, trimmed; line breaks count as blanks and
// double blanks as one. Empty when there are fewer words.
std::string NthWord(std::string_view s, int n);
// The characters up to the first blank outside parentheses.
std::string FirstToken(std::string_view s);
// The parts between delimiters, in order; empty inner parts are kept, an empty
// last part is not.
void SplitText(std::string_view s, char delim, std::vector<std::string>& lines);
// The text after the first CR and then after the first LF.
std::string DropFirstLine(std::string_view s);

// ---------------------------------------------------------------------------
// Search and replace

// Before the first ch; empty when ch does not occur.
std::string TextBefore(std::string_view s, std::string_view ch);
std::string TextBefore(std::string_view s, char ch);
// After the first ch; the whole text when ch does not occur.
std::string TextAfter(std::string_view s, std::string_view ch);
std::string TextAfter(std::string_view s, char ch);
// Before the last ch; the whole text when ch does not occur.
std::string TextBeforeLast(std::string_view s, std::string_view ch);
std::string TextBeforeLast(std::string_view s, char ch);
// After the last ch; empty when ch does not occur.
std::string TextAfterLast(std::string_view s, std::string_view ch);
std::string TextAfterLast(std::string_view s, char ch);
// Position of the last occurrence of subStr in s, 0 when none.
std::size_t LastPos(std::string_view subStr, std::string_view s);
// Case-sensitive replacement of the first, or of every, occurrence of oldText.
std::string ReplaceFirst(std::string_view s, std::string_view oldText, std::string_view newText);
std::string ReplaceAll(std::string_view s, std::string_view oldText, std::string_view newText);
// Each character equal to ch (ignoring case) outside parentheses becomes replacement.
std::string ReplaceCharOutsideBrackets(std::string_view s, char ch, std::string_view replacement);
// The trimmed s without suffix when it ends with it; otherwise s unchanged.
std::string RemoveSuffix(std::string_view suffix, std::string_view s);
// prefix + s + suffix, or s when it is empty.
std::string WrapIfNotEmpty(std::string_view s, std::string_view prefix, std::string_view suffix);
// The characters in reverse order (a UTF-8 character stays whole).
std::string ReverseText(std::string_view s);
// Trailing blanks removed, no other white space.
std::string TrimTrailingBlanks(std::string_view s);

// ---------------------------------------------------------------------------
// Characters and case

bool IsDigitChar(char c);
// Digits with at most one "." and an optional leading "-"; at least one digit.
bool IsNumeric(std::string_view s);
std::string CapitaliseFirst(std::string_view s);
// Case changed outside quoted parts; a single or a double quote toggles
// between outside and inside (either kind closes either kind).
std::string UpperCaseOutsideQuotes(std::string_view s);
std::string LowerCaseOutsideQuotes(std::string_view s);

// ---------------------------------------------------------------------------
// Person names

// "o'brien-smith" gives "O'Brien-Smith", "mcdonald" "McDonald", "macleod" "MacLeod".
std::string ProperCaseName(std::string_view s);
// Re-casing while typing: word starts upper-cased, the rest kept as typed.
std::string AutoCaseText(std::string_view s);
// Splits "mrs jane mary smith" into "Smith", "Jane Mary" and "Mrs".
void SplitPersonName(std::string_view name, std::string& surname, std::string& forenames, std::string& title);
// The first character and each character after a blank.
std::string Initials(std::string_view s);
// Title, initials of the forenames and surname: "Mrs JM Smith".
std::string FormatPersonName(std::string_view name);

// ---------------------------------------------------------------------------
// Connection strings

// The value of key (found ignoring case) in "key = value;..." text.
std::string GetConnectionValue(std::string_view text, std::string_view key);
// The value after the first key + "=" (case-sensitive), blanks around "=" and
// before ";" ignored.
std::string GetConnectionValueW(std::string_view text, std::string_view key);

// Appends the UTF-8 bytes of a Unicode code point.
void AppendUTF8Char(std::string& out, unsigned codePoint);

// Writes the value in decimal with at least width digits (zeros in front), a
// "-" first when negative (the "-" counts towards width, as printf's %0Nd),
// and returns the end. out must hold 12 characters or width, whichever is more.
char* WritePaddedDigits(char* out, int value, int width);

// The text as a POSIX shell reads it back as one word (in single quotes
// unless it is plain), for a command line the user is told to run.
std::string ShellWord(const std::string& text);
