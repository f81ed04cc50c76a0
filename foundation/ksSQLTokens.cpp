/*
 * Breaks an SQL text into words, quoted names, literals and single characters, and finds the word
 * that tells what a statement does. ReadSQLTokens walks the text once from left to right, with a
 * TSQLReading deciding which quoting and comment forms count, and the skip helpers return the
 * position after each quoted stretch or comment. Blanks and comments leave no token behind.
 * SQLStatementVerb and SkipSQLBrackets then work on token positions alone, so a bracket or keyword
 * inside a literal can't mislead them. Nothing is kept between calls.
 */
#include "foundation/ksSQLTokens.h"

#include <algorithm>
#include <cctype>

#include "foundation/ksSysUtils.h"

// The values are positional, in the field order of TSQLReading: backticks, square brackets, nested
// comments, dollar quotes, escape strings. Reordering those fields would silently change every
// row.
const std::array<TSQLReading, 4> SQLReadings = {{
    {true, true, false, false, false},   // SQLite
    {false, false, false, false, false}, // Firebird
    {false, false, true, true, true},    // PostgreSQL
    {false, true, true, false, false},   // SQL Server
}};

// Expects i inside the text: a position past the end reads as byte 0 and would count as a blank of
// length 1. The same zero makes a multi-byte space cut off at the end of the text fail to match
// instead of reading out of bounds.
std::size_t SQLBlankLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned c = byte(i);
  if (c <= 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;
  if (c == 0xE2 && byte(i + 1) == 0x80 &&
      ((byte(i + 2) >= 0x80 && byte(i + 2) <= 0x8B) || byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9 ||
       byte(i + 2) == 0xAF))
    return 3;
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;
  if (c == 0xEF && byte(i + 1) == 0xBB && byte(i + 2) == 0xBF) return 3;
  return 0;
}

namespace {

bool IsWordByte(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // Bytes above ASCII belong to a word unless a Unicode space starts here, so accented letters
  // stay whole while U+00A0 (C2 A0) ends the word.
  if (c >= 0x80) return SQLBlankLength(text, i) == 0;
  return std::isalnum(c) || c == '_' || c == '$';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Position after a literal opened at text[i] by quote, where a doubled quote
// stands for itself (and a backslash escapes the next character when asked).
std::size_t SkipQuoted(const std::string& text, std::size_t i, char close, bool backslash) {
  // Starting after the opener keeps it from being taken for the closing quote. In 'it''s' the
  // middle pair is stepped over and the last apostrophe ends the literal; an unclosed one runs to
  // the end of the text.
  for (++i; i < text.size(); ++i) {
    if (backslash && text[i] == '\\') {
      ++i;
    } else if (text[i] == close) {
      if (i + 1 < text.size() && text[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return text.size();
}

// Position after a comment opened at text[i] by "/*"; an unclosed one runs to the end.
std::size_t SkipBlockComment(const std::string& text, std::size_t i, bool nested) {
  int depth = 1;
  for (i += 2; i < text.size() && depth > 0;) {
    if (nested && text.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (text.compare(i, 2, "*/") == 0) {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::min(i, text.size());
}

// The tag of a dollar quote opening at text[i] ("$$" or "$name$"); empty when none.
std::string DollarTag(const std::string& text, std::size_t i) {
  std::size_t k = i + 1;
  // A digit can't come first in the name, so "$1$" is no tag while "$a1$" is.
  while (k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) || text[k] == '_' ||
                             (k > i + 1 && std::isdigit(static_cast<unsigned char>(text[k])))))
    ++k;
  if (k >= text.size() || text[k] != '$') return {};
  return text.substr(i, k + 1 - i);
}

} // namespace

std::vector<TSQLToken> ReadSQLTokens(const std::string& text, const TSQLReading& reading, bool* unreadBlank) {
  std::vector<TSQLToken> tokens;
  ReadSQLTokens(text, reading, tokens, unreadBlank);
  return tokens;
}

void ReadSQLTokens(const std::string& text, const TSQLReading& reading, std::vector<TSQLToken>& tokens,
                   bool* unreadBlank) {
  tokens.clear();
  // Room for the tokens of a text of short words, so that a long text's
  // tokens are not moved again and again as the list grows.
  tokens.reserve(text.size() / 2 + 1);
  if (unreadBlank) *unreadBlank = false;
  const auto quoted = [&](TSQLTokenKind kind, std::size_t start, std::size_t end, std::size_t open,
                          std::size_t close) {
    // Doubled quotes inside the text stay doubled. The length test keeps the unsigned subtraction
    // from wrapping when a lone quote ends the text; the token is then empty.
    tokens.push_back(
        {kind, text.substr(start + open, end > start + open + close ? end - start - open - close : 0)});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const std::size_t start = i;
    // The order of the branches matters: comments, quotes and dollar tags are tried before words,
    // since "$" is also a word character. For the same reason a "$" in the middle of a word never
    // opens a dollar quote.
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\r' && text[i] != '\n')
        ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = SkipBlockComment(text, i, reading.NestedComments);
    } else if (c == '\'') {
      i = SkipQuoted(text, i, c, false);
      quoted(TSQLTokenKind::Literal, start, i, 1, 1);
    } else if (c == '"' || (c == '`' && reading.Backticks)) {
      i = SkipQuoted(text, i, c, false);
      quoted(TSQLTokenKind::QuotedName, start, i, 1, 1);
    } else if (c == '[' && reading.Brackets) {
      i = SkipQuoted(text, i, ']', false);
      quoted(TSQLTokenKind::QuotedName, start, i, 1, 1);
    } else if (c == '$' && reading.DollarQuotes && !DollarTag(text, i).empty()) {
      const std::string tag = DollarTag(text, i);
      const std::size_t close = text.find(tag, i + tag.size());
      i = close == std::string::npos ? text.size() : close + tag.size();
      quoted(TSQLTokenKind::Literal, start, i, tag.size(), tag.size());
    } else if (IsDigit(c)) {
      while (i < text.size() && IsDigit(text[i]))
        ++i;
      tokens.push_back({TSQLTokenKind::Word, text.substr(start, i - start)});
    } else if (IsWordByte(text, i)) {
      while (i < text.size() && IsWordByte(text, i))
        ++i;
      const std::string word = text.substr(start, i - start);
      // E'..' takes backslash escapes.
      if (reading.EscapeStrings && SameText(word, "E") && i < text.size() && text[i] == '\'') {
        const std::size_t open = i;
        i = SkipQuoted(text, i, '\'', true);
        quoted(TSQLTokenKind::Literal, open, i, 1, 1);
      } else {
        tokens.push_back({TSQLTokenKind::Word, word});
      }
    } else if (const std::size_t blank = SQLBlankLength(text, i)) {
      if (unreadBlank && (blank > 1 || static_cast<unsigned char>(c) >= 0x80)) *unreadBlank = true;
      i += blank;
    } else {
      // Only ASCII punctuation gets here, as higher bytes are either word bytes or blanks. That
      // includes "[" and "`" when the reading doesn't take them as quotes.
      tokens.push_back({TSQLTokenKind::Other, std::string(1, c)});
      ++i;
    }
  }
}

bool IsSQLWord(const TSQLToken* token, const char* word) {
  // A quoted name never matches, so a column called "WITH" is not taken for the keyword.
  return token && token->Kind == TSQLTokenKind::Word && SameText(token->Text, word);
}

bool IsSQLOther(const TSQLToken* token, char c) {
  return token && token->Kind == TSQLTokenKind::Other && token->Text[0] == c;
}

// tokens[open] must be an opening bracket and end at most tokens.size(), as neither is checked
// here. For ( a ( b ) ) opened at 0, depth goes 1, 2, 1, 0 and the result is 6.
std::size_t SkipSQLBrackets(const std::vector<TSQLToken>& tokens, std::size_t open, std::size_t end) {
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    if (IsSQLOther(&tokens[i], '(')) ++depth;
    if (IsSQLOther(&tokens[i], ')') && --depth == 0) return i + 1;
  }
  return end;
}

// For WITH a AS (SELECT 1) DELETE FROM t, the bracket at 3 is skipped to 7, where DELETE stands,
// so 7 is returned. Compare the result with the token count before indexing, since a malformed
// WITH gives end and an empty range gives first back.
std::size_t SQLStatementVerb(const std::vector<TSQLToken>& tokens, std::size_t first, std::size_t end) {
  end = std::min(end, tokens.size());
  // Gives null past the end, which IsSQLWord and IsSQLOther accept, so the steps below need no
  // bounds checks of their own.
  const auto at = [&](std::size_t k) { return k < end ? &tokens[k] : nullptr; };
  if (!IsSQLWord(at(first), "WITH")) return first;
  std::size_t i = first + 1;
  if (IsSQLWord(at(i), "RECURSIVE")) ++i;
  for (;;) {
    const TSQLToken* name = at(i);
    if (!name || (name->Kind != TSQLTokenKind::Word && name->Kind != TSQLTokenKind::QuotedName)) return end;
    ++i;
    if (IsSQLOther(at(i), '(')) i = SkipSQLBrackets(tokens, i, end);
    if (!IsSQLWord(at(i), "AS")) return end;
    ++i;
    if (IsSQLWord(at(i), "NOT")) ++i;
    if (IsSQLWord(at(i), "MATERIALIZED")) ++i;
    if (!IsSQLOther(at(i), '(')) return end;
    i = SkipSQLBrackets(tokens, i, end);
    // A comma means another table expression follows; anything else ends the list and must be the
    // verb.
    if (!IsSQLOther(at(i), ',')) break;
    ++i;
  }
  const TSQLToken* verb = at(i);
  return verb && verb->Kind == TSQLTokenKind::Word ? i : end;
}
