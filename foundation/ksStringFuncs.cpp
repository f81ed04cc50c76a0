/*
 * Cuts, searches, re-cases and rebuilds texts byte by byte, reading the input through a view and
 * building results in separate strings or in output the caller supplies. ReplaceFirst and
 * ReplaceAll share one loop, the two quote-aware case routines share another, and the overloads
 * taking a char forward to those taking a view. Person names pass through a chain:
 * FormatPersonName calls SplitPersonName, which normalises case with ProperCaseName, takes the
 * title off the front and gets the surname from LastWord. LastWord in turn rests on WordCount and
 * TextAfterLast, so a change in how blanks are counted reaches formatted names.
 */
#include "foundation/ksStringFuncs.h"

#include "foundation/ksSysUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

char LowCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string ReplaceEveryOccurrence(std::string_view s, std::string_view oldText, std::string_view newText,
                                   bool all) {
  // An empty oldText would match at from without moving it forward, and the loop would not end
  // when all is set.
  if (oldText.empty()) return std::string(s);
  std::string result;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = s.find(oldText, from);
    if (at == std::string_view::npos) break;
    result.append(s.substr(from, at - from));
    result.append(newText);
    // The search resumes after the match in s, so inserted text is not searched again: four blanks
    // with "  " replaced by " " become two, not one.
    from = at + oldText.size();
    if (!all) break;
  }
  result.append(s.substr(from));
  return result;
}

// Length of the valid UTF-8 sequence starting at s[i], or 1 for a stray byte.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
  // upward would exceed U+10FFFF, so these leads count as stray bytes of length 1.
  std::size_t len = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  // The size test comes before the loop so that a sequence cut off at the end of s is not read
  // past it.
  if (len == 1 || i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

std::string CaseOutsideQuotes(std::string_view s, char (*convert)(char)) {
  std::string result(s);
  bool inside = false;
  for (char& c : result) {
    // The quotes themselves are copied as they are. An unclosed quote, or an apostrophe, leaves
    // the rest of the text unconverted: "it's on" in upper case gives "IT's on".
    if (c == '\'' || c == '"')
      inside = !inside;
    else if (!inside)
      c = convert(c);
  }
  return result;
}

bool IsNameBreak(char c) {
  return c == ' ' || c == '\'' || c == '-';
}

} // namespace

// ---------------------------------------------------------------------------
// Words and parts

std::string FirstWord(std::string_view s) {
  // Only the right end is trimmed, so a text that starts with a blank gives an empty word.
  std::string text = TrimRight(s);
  std::size_t end = text.find_first_of(" (");
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string LastWord(std::string_view s) {
  std::string text = Trim(s);
  // TextAfterLast gives an empty string when there is no blank, so a single word must be returned
  // here. An empty text counts 0 words and correctly comes out empty below.
  if (WordCount(text) == 1) return text;
  return TextAfterLast(text, ' ');
}

int WordCount(std::string_view s) {
  std::string text = Trim(s);
  if (text.empty()) return 0;
  return static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1;
}

std::string NthWord(std::string_view s, int n) {
  // Line breaks are turned into blanks first, so that a blank next to a break forms a pair the
  // outer call reduces: "a \r\nb" becomes "a  b", then "a b".
  std::string text = ReplaceAll(ReplaceAll(s, "\r\n", " "), "  ", " ");
  std::vector<std::string> words;
  SplitText(text, ' ', words);
  // The sign is tested before the cast, which would turn a negative n into a huge index.
  if (n < 0 || static_cast<std::size_t>(n) >= words.size()) return "";
  return Trim(words[static_cast<std::size_t>(n)]);
}

std::string FirstToken(std::string_view s) {
  // "f(a b) c" gives "f(a b)", since the blank at depth 1 is passed over. A surplus ")" takes the
  // depth below 0, which still counts as outside.
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(')
      ++depth;
    else if (s[i] == ')')
      --depth;
    else if (s[i] == ' ' && depth <= 0)
      return std::string(s.substr(0, i));
  }
  return std::string(s);
}

void SplitText(std::string_view s, char delim, std::vector<std::string>& lines) {
  // The output is emptied before s is read, so s must not be a view of a string held in lines.
  // "a,,b," split at "," gives "a", "" and "b".
  lines.clear();
  std::size_t from = 0;
  for (;;) {
    std::size_t at = s.find(delim, from);
    if (at == std::string_view::npos) break;
    lines.emplace_back(s.substr(from, at - from));
    from = at + 1;
  }
  if (from < s.size()) lines.emplace_back(s.substr(from));
}

std::string DropFirstLine(std::string_view s) {
  // For "a\r\nb" the first cut leaves "\nb" and the second "b". A text with only one kind of break
  // is cut once, and one with neither is returned whole.
  std::size_t cr = s.find('\r');
  if (cr != std::string_view::npos) s = s.substr(cr + 1);
  std::size_t lf = s.find('\n');
  if (lf != std::string_view::npos) s = s.substr(lf + 1);
  return std::string(s);
}

// ---------------------------------------------------------------------------
// Search and replace

std::string TextBefore(std::string_view s, std::string_view ch) {
  std::size_t at = s.find(ch);
  return at == std::string_view::npos || ch.empty() ? std::string() : std::string(s.substr(0, at));
}
std::string TextBefore(std::string_view s, char ch) {
  // The view points at the parameter ch, which lives until the call returns; the result is a copy
  // and does not depend on it.
  return TextBefore(s, std::string_view(&ch, 1));
}

std::string TextAfter(std::string_view s, std::string_view ch) {
  std::size_t at = s.find(ch);
  return at == std::string_view::npos || ch.empty() ? std::string(s) : std::string(s.substr(at + ch.size()));
}
std::string TextAfter(std::string_view s, char ch) {
  return TextAfter(s, std::string_view(&ch, 1));
}

std::string TextBeforeLast(std::string_view s, std::string_view ch) {
  std::size_t at = s.rfind(ch);
  return at == std::string_view::npos || ch.empty() ? std::string(s) : std::string(s.substr(0, at));
}
std::string TextBeforeLast(std::string_view s, char ch) {
  return TextBeforeLast(s, std::string_view(&ch, 1));
}

std::string TextAfterLast(std::string_view s, std::string_view ch) {
  std::size_t at = s.rfind(ch);
  return at == std::string_view::npos || ch.empty() ? std::string() : std::string(s.substr(at + ch.size()));
}
std::string TextAfterLast(std::string_view s, char ch) {
  return TextAfterLast(s, std::string_view(&ch, 1));
}

std::size_t LastPos(std::string_view subStr, std::string_view s) {
  // rfind would report an empty subStr at the end of s; here it counts as not found.
  if (subStr.empty()) return 0;
  std::size_t at = s.rfind(subStr);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string ReplaceFirst(std::string_view s, std::string_view oldText, std::string_view newText) {
  return ReplaceEveryOccurrence(s, oldText, newText, false);
}

std::string ReplaceAll(std::string_view s, std::string_view oldText, std::string_view newText) {
  return ReplaceEveryOccurrence(s, oldText, newText, true);
}

std::string ReplaceCharOutsideBrackets(std::string_view s, char ch, std::string_view replacement) {
  std::string result;
  result.reserve(s.size());
  int depth = 0;
  const char wanted = UpCase(ch);
  for (char c : s) {
    // The depth changes before the comparison, so "(" itself is inside and ")" outside.
    if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
    // Only depth 0 exactly is outside, so after a surplus ")" nothing is replaced until a "("
    // brings the depth back to 0. With "," replaced by ";", "a,b(c,d),e" becomes "a;b(c,d);e".
    if (depth == 0 && UpCase(c) == wanted)
      result.append(replacement);
    else
      result.push_back(c);
  }
  return result;
}

std::string RemoveSuffix(std::string_view suffix, std::string_view s) {
  std::string text = Trim(s);
  if (text.size() >= suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix)
    return text.substr(0, text.size() - suffix.size());
  // Without a match the caller gets its own text back, outer white space included; the trimmed
  // copy served only for the comparison.
  return std::string(s);
}

std::string WrapIfNotEmpty(std::string_view s, std::string_view prefix, std::string_view suffix) {
  if (s.empty()) return std::string();
  std::string result(prefix);
  result.append(s);
  result.append(suffix);
  return result;
}

std::string ReverseText(std::string_view s) {
  std::string result(s.size(), '\0');
  // out moves down from the end by the length of each sequence while i moves up by the same
  // amount, so the two cover s exactly and out ends at 0. The bytes 61 C3 A9 become C3 A9 61.
  std::size_t out = s.size();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = Utf8SequenceLength(s, i);
    out -= len;
    std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(i), len,
                result.begin() + static_cast<std::ptrdiff_t>(out));
    i += len;
  }
  return result;
}

std::string TrimTrailingBlanks(std::string_view s) {
  std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// ---------------------------------------------------------------------------
// Characters and case

bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}

bool IsNumeric(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  int digits = 0, points = 0;
  for (char c : s) {
    if (IsDigitChar(c))
      ++digits;
    else if (c == '.' && ++points <= 1)
      continue;
    else
      return false;
  }
  // Rejects "", "-" and ".", which pass the loop without a digit; "-.5" and "1." are accepted.
  return digits > 0;
}

std::string CapitaliseFirst(std::string_view s) {
  std::string result(s);
  if (!result.empty()) result[0] = UpCase(result[0]);
  return result;
}

std::string UpperCaseOutsideQuotes(std::string_view s) {
  return CaseOutsideQuotes(s, &UpCase);
}

std::string LowerCaseOutsideQuotes(std::string_view s) {
  return CaseOutsideQuotes(s, &LowCase);
}

// ---------------------------------------------------------------------------
// Person names

std::string ProperCaseName(std::string_view s) {
  // Everything is lowered first, so capitals typed inside a word are lost unless one of the two
  // passes below restores them.
  std::string result = LowerCase(Trim(s));
  for (std::size_t i = 0; i < result.size(); ++i)
    if (i == 0 || IsNameBreak(result[i - 1])) result[i] = UpCase(result[i]);
  // Mac and Mc: the letter after the prefix of each word that starts with one
  // is a capital too (MacLeod, Anne McDonald).
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i != 0 && !IsNameBreak(result[i - 1])) continue;
    std::string_view word(result);
    word = word.substr(i);
    // The prefixes are compared with a capital M, which relies on the first pass having raised
    // each word start: "macleod" is "Macleod" by now and becomes "MacLeod".
    std::size_t prefix = word.starts_with("Mac") ? 3 : word.starts_with("Mc") ? 2 : 0;
    if (prefix != 0 && i + prefix < result.size() && !IsNameBreak(result[i + prefix]))
      result[i + prefix] = UpCase(result[i + prefix]);
  }
  return result;
}

std::string AutoCaseText(std::string_view s) {
  std::string result(s);
  auto wordStart = [&result](std::size_t i) {
    if (i == 0) return true;
    char before = result[i - 1];
    return before == ' ' || before == '\'' || before == ',' || before == '-' || before == '.';
  };
  for (std::size_t i = 0; i < result.size(); ++i) {
    // Works because the loop changes result in place from left to right: in "mcdonald" the "m" is
    // already "M" when i reaches 2, so the "d" is raised. Nothing is lowered and the length stays
    // the same.
    bool afterMc = i >= 2 && result[i - 2] == 'M' && result[i - 1] == 'c' && wordStart(i - 2);
    if (wordStart(i) || afterMc) result[i] = UpCase(result[i]);
  }
  return result;
}

void SplitPersonName(std::string_view name, std::string& surname, std::string& forenames,
                     std::string& title) {
  // The outputs are cleared before name is read, so name must not be a view of one of them.
  surname.clear();
  forenames.clear();
  title.clear();
  std::string work = ProperCaseName(name);
  // The blank after each title keeps "Drake" from being read as "Dr" and "mrs " from matching "mr
  // ".
  static const char* const titles[] = {"mrs ", "mr ", "dr ", "ms ", "miss ", "professor ", "master ", "sir "};
  for (const char* prefix : titles) {
    std::string_view p(prefix);
    if (LowerCase(work).starts_with(p)) {
      title = Trim(std::string_view(work).substr(0, p.size()));
      work = Trim(std::string_view(work).substr(p.size()));
    }
  }
  surname = Trim(LastWord(work));
  // work is trimmed, so the surname is its tail and the rest are the forenames: "Jane Mary Smith"
  // has 15 bytes, less 5 leaves "Jane Mary ", which is then trimmed.
  forenames = Trim(std::string_view(work).substr(0, work.size() - std::min(work.size(), surname.size())));
  if (title == "Professor") title = "Prof.";
}

std::string Initials(std::string_view s) {
  // Double blanks are reduced because the second blank of a pair follows a blank and would itself
  // be taken as an initial.
  std::string text = ReplaceAll(s, "  ", " ");
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i == 0 || text[i - 1] == ' ') result.push_back(text[i]);
  return result;
}

std::string FormatPersonName(std::string_view name) {
  std::string surname, forenames, title;
  SplitPersonName(name, surname, forenames, title);
  // Parts that are empty (no title, a single name) leave no stray blanks.
  std::string result;
  for (const std::string& part : {title, Initials(forenames), surname}) {
    if (part.empty()) continue;
    if (!result.empty()) result.push_back(' ');
    result.append(part);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Connection strings

std::string GetConnectionValue(std::string_view text, std::string_view key) {
  // Pos counts from 1 and gives 0 for no match. The position found in the upper-cased copy is used
  // on the original text, so the case change must keep every byte in place.
  std::size_t at = Pos(UpperCase(key), UpperCase(text));
  if (key.empty() || at == 0) return "";
  std::string rest = Trim(text.substr(at - 1 + key.size()));
  // Drops one character, whatever it is. The test for an empty rest is needed because substr(1) on
  // an empty view throws.
  rest = Trim(std::string_view(rest).substr(rest.empty() ? 0 : 1)); // the "="
  std::size_t semicolon = rest.find(';');
  return semicolon == std::string::npos ? rest : rest.substr(0, semicolon);
}

std::string GetConnectionValueW(std::string_view text, std::string_view key) {
  std::string compact(text);
  // One pass removes only one blank from a run, so passes repeat until nothing changes: "Key  = v"
  // becomes "Key =v", then "Key=v". Each replacement shortens the text, so the loop ends.
  for (std::string before; before != compact;) {
    before = compact;
    compact = ReplaceAll(ReplaceAll(ReplaceAll(compact, " =", "="), "= ", "="), " ;", ";");
  }
  std::string wanted(key);
  wanted.push_back('=');
  std::size_t at = compact.find(wanted);
  if (key.empty() || at == std::string::npos) return "";
  std::string value = compact.substr(at + wanted.size());
  // An empty value ("Key=;") is empty, not the rest of the text.
  std::size_t semicolon = value.find(';');
  return semicolon == std::string::npos ? value : value.substr(0, semicolon);
}

char* WritePaddedDigits(char* out, int value, int width) {
  // The negation is done in unsigned arithmetic because the lowest int has no positive counterpart
  // and negating it as an int would overflow.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char digits[10];
  int count = 0;
  // Digits are collected lowest first and written out in reverse below. The body runs at least
  // once, so 0 gives "0".
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    *out++ = '-';
    --width;
  }
  // For -5 and width 4 the sign leaves width 3, and with one digit two zeros follow: "-005". No
  // terminating null is written; the caller continues from the returned end.
  for (int i = count; i < width; ++i)
    *out++ = '0';
  while (count > 0)
    *out++ = digits[--count];
  return out;
}

void AppendUTF8Char(std::string& out, unsigned codePoint) {
  // The lead byte carries the top bits and each later byte six more: 0x20AC gives E2 82 AC. Values
  // are not checked, so the caller must pass a valid code point, not a surrogate or one above
  // 0x10FFFF.
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string ShellWord(const std::string& text) {
  // An empty text is not plain, since a shell would see no word at all; it becomes ''. The cast to
  // unsigned char is required because isalnum is undefined for negative values.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+=:@,%", c) != nullptr;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
