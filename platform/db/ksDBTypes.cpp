#include "platform/db/ksDBTypes.h"

#include <array>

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
