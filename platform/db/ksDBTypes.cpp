#include "platform/db/ksDBTypes.h"

#include <algorithm>
#include <array>
#include <cctype>

std::string BDEFieldTypeName(const TFieldDef& fieldDef) {
  static const std::array<const char*, 38> names = {"UNKNOWN",
                                                    "",
                                                    "SMALLINT",
                                                    "INTEGER",
                                                    "UNSIGNED INT",
                                                    "BOOLEAN",
                                                    "FLOAT",
                                                    "MONEY",
                                                    "BINARY CODED DECIMAL",
                                                    "DATE",
                                                    "TIME",
                                                    "DATETIME",
                                                    "BINARY (FIXED BYTES)",
                                                    "BINARY (VAR BYTES)",
                                                    "SERIAL",
                                                    "BLOB",
                                                    "MEMO",
                                                    "BITMAP",
                                                    "FORMATTED TEXT MEMO",
                                                    "PARADOX OLE",
                                                    "DBASE OLE",
                                                    "TYPED BINARY",
                                                    "CURSOR",
                                                    "",
                                                    "",
                                                    "LARGE INT",
                                                    "ABSTRACT",
                                                    "ARRAY",
                                                    "REF",
                                                    "DATA SET",
                                                    "BLOB (ORACLE 8)",
                                                    "CLOB (ORACLE 8)",
                                                    "UNKNOWN VARIANT",
                                                    "INTERFACE REF",
                                                    "DISPATCH REF",
                                                    "GUID",
                                                    "TIMESTAMP",
                                                    "LG. BINARY CODED DEC"};
  const int code = fieldDef.DataType;
  switch (code) {
  case ftString:
  case ftFixedChar:
    return "CHAR(" + IntToStr(fieldDef.Size) + ")";
  case ftWideString:
    return "WIDESTRING(" + IntToStr(fieldDef.Size) + ")";
  default:
    if (code >= 0 && code < static_cast<int>(names.size())) return names[code];
    return "UNKNOWN (" + IntToStr(code) + ")";
  }
}

namespace {

bool NameTaken(const TFieldDefs& fieldDefs, std::size_t upTo, const std::string& name) {
  for (std::size_t i = 0; i < upTo; ++i)
    if (SameText(fieldDefs[i].Name, name)) return true;
  return false;
}

} // namespace

void MakeFieldNamesUnique(TFieldDefs& fieldDefs) {
  for (std::size_t i = 0; i < fieldDefs.size(); ++i) {
    std::string& name = fieldDefs[i].Name;
    if (Trim(name).empty()) name = "COLUMN" + IntToStr(static_cast<int64_t>(i) + 1);
    if (!NameTaken(fieldDefs, i, name)) continue;
    for (int n = 1;; ++n) {
      std::string candidate = name + "_" + IntToStr(n);
      if (!NameTaken(fieldDefs, fieldDefs.size(), candidate)) {
        name = candidate;
        break;
      }
    }
  }
}

bool IsDuplicateKeyError(const std::exception& e) {
  const auto* databaseError = dynamic_cast<const EDatabaseError*>(&e);
  return databaseError && databaseError->DuplicateKey();
}

void RaiseWithMessage(const std::string& message, const std::exception& cause) {
  if (const auto* databaseError = dynamic_cast<const EDatabaseError*>(&cause))
    throw EDatabaseError(message, *databaseError);
  throw Exception(message);
}

TSQLPosition PositionInText(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TSQLPosition position{1, 1};
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++position.Line;
      lineStart = i + 1;
    }
  position.Column = static_cast<int>(offset - lineStart) + 1;
  return position;
}

TSQLPosition ErrorPosition(const std::exception& e) {
  const auto* databaseError = dynamic_cast<const EDatabaseError*>(&e);
  return databaseError ? databaseError->Position() : TSQLPosition{};
}

void RaiseKeepingPosition(const std::string& message, const std::exception& cause) {
  const TSQLPosition position = ErrorPosition(cause);
  if (!position.Known()) throw Exception(message);
  EDatabaseError raised(message);
  raised.SetPosition(position);
  throw raised;
}

TSQLPosition PositionInMessage(std::string_view message) {
  TSQLPosition found;
  auto digits = [&](std::size_t& at, int& value) {
    const std::size_t start = at;
    value = 0;
    while (at < message.size() && at - start < 9 && message[at] >= '0' && message[at] <= '9')
      value = value * 10 + (message[at++] - '0');
    return at > start;
  };
  auto word = [&](std::size_t at, std::string_view expected) {
    if (at + expected.size() > message.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(message[at + i])) != expected[i]) return false;
    return true;
  };
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (!word(i, "line ")) continue;
    // "line" as a word of its own, not the end of "pipeline".
    if (i > 0 && std::isalpha(static_cast<unsigned char>(message[i - 1]))) continue;
    std::size_t at = i + 5;
    int line = 0, column = 0;
    if (!digits(at, line) || !word(at, ", column ")) continue;
    at += 9;
    if (!digits(at, column) || line < 1 || column < 1) continue;
    found = {line, column};
  }
  return found;
}
