/*
 * Turns text into lines and connection-string items, and reads or classifies what a database
 * engine returns. The line helpers work as a pair of steps: a text is cut at any line ending, then
 * put together again with CR LF only. Masking likewise builds on the connection-string parser, so
 * both agree on where an item ends. Nothing here keeps state between calls; only the error report
 * reaches outside, to the session object or the log.
 */
#include "hostdb/uHostDBUtils.h"

#include "platform/db/ksDBConnection.h"

#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"

// Empty lines inside the text are kept, but a line ending at the very end adds no empty line after
// it: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string SQLLinesText(std::string_view sql) {
  std::string result;
  for (const std::string& line : SplitLines(sql))
    result += line + "\r\n";
  return result;
}

// Unlike SQLLinesText, puts no CR LF after the last line.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += "\r\n";
    result += lines[i];
  }
  return result;
}

void HostReportError(const std::string& message, int code) {
  // A bare host database (no session, or none of its services) only logs.
  if (QuorinParams && QuorinParams->Services.ReportError) {
    QuorinParams->Services.ReportError(message, code);
    return;
  }
  KestrinLog().Log(message, code, llError);
}

bool IsMissingTableMessage(std::string_view message) {
  const std::string upper = UpperCase(message);
  // SQLite says "no such table" where the other engines say "does not exist".
  return upper.find("DOES NOT EXIST") != std::string::npos ||
         upper.find("PATH NOT FOUND") != std::string::npos ||
         upper.find("NO SUCH TABLE") != std::string::npos;
}

std::vector<std::pair<std::string, std::string>> SplitConnectionString(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t equals = text.find('=', i);
    std::size_t semicolon = text.find(';', i);
    // A semicolon before the next equals sign means that sign belongs to a later item: in "A;B=1"
    // the first pass yields A with an empty value and goes on at B.
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      // An item without a value.
      std::string key =
          Trim(text.substr(i, semicolon == std::string_view::npos ? text.size() - i : semicolon - i));
      if (!key.empty()) items.emplace_back(key, "");
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;
      continue;
    }
    std::string key = Trim(text.substr(i, equals - i));
    std::size_t at = equals + 1;
    while (at < text.size() && text[at] == ' ')
      ++at;
    std::string value;
    if (at < text.size() && (text[at] == '{' || text[at] == '"' || text[at] == '\'')) {
      // Inside the wrapping a semicolon is part of the value, so "K={a;b}}c};X=1" gives K the
      // value "a;b}c".
      const char close = text[at] == '{' ? '}' : text[at];
      std::size_t j = at + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == close) {
          // A doubled closing character stands for itself.
          if (j + 1 < text.size() && text[j + 1] == close) {
            value.push_back(close);
            ++j;
            continue;
          }
          break;
        }
        value.push_back(text[j]);
      }
      // The search starts at the closing character, so anything between it and the next semicolon
      // is dropped. Without a closing character j is at the end of the text, and the value has
      // taken all the rest.
      std::size_t next = text.find(';', j);
      i = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      std::size_t next = text.find(';', at);
      value = Trim(text.substr(at, next == std::string_view::npos ? text.size() - at : next - at));
      i = next == std::string_view::npos ? text.size() : next + 1;
    }
    if (!key.empty()) items.emplace_back(key, value);
  }
  return items;
}

// Rebuilt from the parsed items, so wrapping is lost and an item without a value gains an equals
// sign; the result is for reading, not for connecting.
std::string MaskConnectionPasswords(std::string_view text) {
  std::string result;
  for (const auto& [key, value] : SplitConnectionString(text)) {
    if (!result.empty()) result += ";";
    const bool secret =
        SameText(key, "Password") || SameText(key, "PWD") || SameText(key, "Jet OLEDB:Database Password");
    result += key + "=" + (secret ? std::string("*****") : value);
  }
  return result;
}

int64_t FirstIntegerOf(const std::string& sql, TDBConnection& connection) {
  auto query = connection.OpenQuery(sql);
  int64_t result = 0;
  // The row and field checks must come before FieldValue(0) is read.
  if (!query->Eof() && query->FieldCount() > 0 && !query->FieldValue(0).IsNull())
    result = query->FieldValue(0).AsInteger();
  query->Close();
  return result;
}
