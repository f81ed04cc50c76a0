#pragma once
// Splits a schema script into the statements a client sends one by one:
// Firebird scripts end statements with the terminator that SET TERM names
// (";" to begin with); SQL Server scripts end batches with a line holding
// only GO. Comments are left out; text in quotes is never split.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksSysUtils.h"

enum class TScriptDialect { Firebird, SQLServer };

inline std::vector<std::string> SplitSQLScript(std::string_view script, TScriptDialect dialect) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  std::string current;
  auto finish = [&] {
    std::string statement = Trim(current);
    current.clear();
    if (statement.empty()) return;
    if (dialect == TScriptDialect::Firebird && StartsText("SET TERM", statement)) {
      terminator = Trim(statement.substr(8));
      return;
    }
    statements.push_back(statement);
  };
  bool lineStart = true;
  std::size_t i = 0;
  while (i < script.size()) {
    char c = script[i];
    if (dialect == TScriptDialect::SQLServer && lineStart) {
      std::size_t end = script.find('\n', i);
      std::string_view line = script.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      if (SameText(Trim(line), "GO")) {
        finish();
        i = end == std::string_view::npos ? script.size() : end + 1;
        continue;
      }
    }
    lineStart = false;
    if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      i = script.find('\n', i);
      if (i == std::string_view::npos) i = script.size();
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      std::size_t end = script.find("*/", i + 2);
      i = end == std::string_view::npos ? script.size() : end + 2;
      current += ' ';
      continue;
    }
    if (c == '\'' || c == '"') {
      std::size_t end = script.find(c, i + 1);
      if (end == std::string_view::npos) end = script.size() - 1;
      current.append(script.substr(i, end - i + 1));
      i = end + 1;
      continue;
    }
    if (dialect == TScriptDialect::Firebird && script.compare(i, terminator.size(), terminator) == 0) {
      finish();
      i += terminator.size();
      continue;
    }
    current += c;
    lineStart = c == '\n';
    ++i;
  }
  finish();
  return statements;
}
