/*
 * Rewrites SQL with named markers into text with positional ones in a single left-to-right scan.
 * Each round of the loop takes the token that starts at i, finds its end, and either copies it
 * unchanged or, for a marker, records the name and writes a question mark. Quoted sections,
 * comments and dollar bodies are taken whole, so a colon inside them is never examined.
 */
#include "platform/db/ksDBParams.h"

namespace {

// Bytes from 0x80 up count as letters, which keeps UTF-8 names in one piece; the cast is needed
// because char may be signed.
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Index just past the end of a quoted section that starts at i with quote q
// (a doubled quote stays inside); the text's end when it is unterminated.
std::size_t SkipQuoted(std::string_view sql, std::size_t i, char closing) {
  for (std::size_t j = i + 1; j < sql.size(); ++j) {
    if (sql[j] != closing) continue;
    if (j + 1 < sql.size() && sql[j + 1] == closing && closing != ']') {
      ++j;
      continue;
    }
    return j + 1;
  }
  return sql.size();
}

// A PostgreSQL dollar quote "$tag$" starting at i: its length, or 0 when none.
std::size_t DollarTagLength(std::string_view sql, std::size_t i) {
  if (i > 0 && IsNameChar(sql[i - 1])) return 0;
  std::size_t j = i + 1;
  while (j < sql.size() && IsNameChar(sql[j]) && sql[j] != '$') ++j;
  // The length counts both dollar signs: $$ gives 2, $fn$ gives 4. A tag cannot start with a
  // digit, so $1$ gives 0.
  if (j < sql.size() && sql[j] == '$' && (j == i + 1 || IsNameStart(sql[i + 1]))) return j - i + 1;
  return 0;
}

} // namespace

TTranslatedSQL TranslateParams(std::string_view sql) {
  TTranslatedSQL result;
  result.SQL.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = SkipQuoted(sql, i, c);
    } else if (c == '[') {
      end = SkipQuoted(sql, i, ']');
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '$') {
      if (std::size_t tag = DollarTagLength(sql, i)) {
        std::size_t close = sql.find(sql.substr(i, tag), i + tag);
        end = close == std::string_view::npos ? sql.size() : close + tag;
      }
    } else if (c == '@') {
      while (end < sql.size() && (IsNameChar(sql[end]) || sql[end] == '@')) ++end;
    } else if (c == ':') {
      // Both colons are taken together; otherwise the second one in "x::int" would start a
      // parameter named int.
      if (i + 1 < sql.size() && sql[i + 1] == ':') {
        end = i + 2; // a cast: "value::type"
      } else if (i + 1 < sql.size() && IsNameStart(sql[i + 1]) && !(i > 0 && IsNameChar(sql[i - 1]))) {
        while (end < sql.size() && IsNameChar(sql[end])) ++end;
        // In "a = :id" i is 4 and end is 7, so the name is "id" and the text becomes "a = ?".
        result.ParamNames.emplace_back(sql.substr(i + 1, end - i - 1));
        result.SQL += '?';
        i = end;
        continue;
      }
    } else if (IsNameChar(c)) {
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
    }
    result.SQL.append(sql.substr(i, end - i));
    i = end;
  }
  return result;
}
