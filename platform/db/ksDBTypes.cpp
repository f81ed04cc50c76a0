#include "platform/db/ksDBTypes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

std::string BDEFieldTypeName(const TFieldDef& fieldDef) {
  // The type code is the index, so the order must follow TFieldType: 38 entries for codes 0 to 37.
  // The blanks at 1, 23 and 24 belong to the text types that the switch answers with their size.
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
    // Both bounds are checked because a code outside the enumeration can arrive here; it is shown
    // by its number instead of reading outside the table.
    if (code >= 0 && code < static_cast<int>(names.size())) return names[code];
    return "UNKNOWN (" + IntToStr(code) + ")";
  }
}

// Columns A, a, A_1 become A, a_2, A_1: the second repeats the first when case is ignored, and the
// number 1 is passed over because the third column already holds that name.
void MakeFieldNamesUnique(TFieldDefs& fieldDefs) {
  // Names compare ignoring case: each is kept upper-case. `present` holds the
  // names of every column as they stand (a later column's too, so a made
  // name never takes a name a later column has), `earlier` those of the
  // columns already seen, and `next` per repeated name the number to try
  // next: a name once taken stays taken, so no number is tried twice.
  std::unordered_map<std::string, std::size_t> present;
  std::unordered_set<std::string> earlier;
  std::unordered_map<std::string, int64_t> next;
  present.reserve(fieldDefs.size());
  earlier.reserve(fieldDefs.size());
  for (const TFieldDef& def : fieldDefs)
    ++present[UpperCase(def.Name)];
  for (std::size_t i = 0; i < fieldDefs.size(); ++i) {
    std::string& name = fieldDefs[i].Name;
    std::string upper = UpperCase(name);
    // A made name goes through the same duplicate check as a given one, so a blank third column
    // after one called COLUMN3 becomes COLUMN3_1. The counts in present are moved along with the
    // name.
    if (Trim(name).empty()) {
      --present[upper];
      name = "COLUMN" + IntToStr(static_cast<int64_t>(i) + 1);
      upper = UpperCase(name);
      ++present[upper];
    }
    if (earlier.insert(upper).second) continue;
    // n refers to the number stored in the map, so the search resumes where the last repeat of
    // this name stopped: three columns X give X, X_1 and X_2.
    int64_t& n = next.try_emplace(upper, 1).first->second;
    std::string candidate;
    for (;; ++n) {
      candidate = name + "_" + IntToStr(n);
      const auto found = present.find(UpperCase(candidate));
      if (found == present.end() || found->second == 0) break;
    }
    ++n;
    --present[upper];
    name = std::move(candidate);
    upper = UpperCase(name);
    ++present[upper];
    earlier.insert(upper);
  }
}

bool IsDuplicateKeyError(const std::exception& e) {
  const auto* databaseError = dynamic_cast<const EDatabaseError*>(&e);
  return databaseError && databaseError->DuplicateKey();
}

void RaiseWithMessage(const std::string& message, const std::exception& cause) {
  // This constructor copies the position too, so the place in the statement survives the new
  // wording.
  if (const auto* databaseError = dynamic_cast<const EDatabaseError*>(&cause))
    throw EDatabaseError(message, *databaseError);
  throw Exception(message);
}

TSQLPosition PositionInText(std::string_view text, std::size_t offset) {
  // An offset past the end is brought back to the end, which also keeps the loop below inside the
  // text.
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
  // The new error has the default code, state and key mark, so IsDuplicateKeyError answers false
  // for it even when the cause was a duplicate key.
  EDatabaseError raised(message);
  raised.SetPosition(position);
  throw raised;
}

TSQLPosition PositionInMessage(std::string_view message) {
  TSQLPosition found;
  // Reads a number and moves at past it. Nine digits at most are taken, so the value fits an int;
  // false means there was no digit.
  auto digits = [&](std::size_t& at, int& value) {
    const std::size_t start = at;
    value = 0;
    while (at < message.size() && at - start < 9 && message[at] >= '0' && message[at] <= '9')
      value = value * 10 + (message[at++] - '0');
    return at > start;
  };
  // Compares ignoring case by lowering the message's side only, so expected must be given in lower
  // case.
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
    // A zero or incomplete place is passed over, which leaves an earlier good one standing in
    // found.
    if (!digits(at, column) || line < 1 || column < 1) continue;
    found = {line, column};
  }
  return found;
}
