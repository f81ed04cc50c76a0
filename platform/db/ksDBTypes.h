#pragma once
// Field data types, field definitions and the database error shared by every
// driver and dataset. The type codes are the platform's field-type numbering.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ksSysUtils.h"

enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

// One column of a result or a table. Size is the length in characters for
// text and in bytes for binary columns; Precision and Scale describe exact
// numerics (Scale is the count of decimal places, not negative).
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  int Scale = 0;
  bool Required = false;
  bool ReadOnly = false;
  // Written by the dataset's calculation hook rather than read from the engine.
  bool Calculated = false;
};

using TFieldDefs = std::vector<TFieldDef>;

// The catalogue text of a definition's type: "CHAR(30)", "INTEGER", "UNKNOWN (40)".
std::string BDEFieldTypeName(const TFieldDef& fieldDef);

// Where in a statement's text an engine found the fault: 1-based line and
// column (a byte position within the line, lines ended by LF or CR LF); line 0
// when the engine did not say.
struct TSQLPosition {
  int Line = 0;
  int Column = 0;
  bool Known() const { return Line > 0; }
};

// The line and column of a 0-based byte offset into text (past the end: the end).
TSQLPosition PositionInText(std::string_view text, std::size_t offset);

// The place an engine's message names in its own words, "line N, column M"
// (as in Firebird's "At line 1, column 8" and "Token unknown - line 2,
// column 5"); the last one when it names several, unknown when none.
TSQLPosition PositionInMessage(std::string_view message);

// A failure reported by a database engine. The message is the engine's own
// text, unchanged, so callers can look for phrases such as "does not exist";
// the place in the statement the engine named travels beside it.
class EDatabaseError : public Exception {
public:
  explicit EDatabaseError(const std::string& message, int64_t errorCode = 0, std::string sqlState = {},
                          bool duplicateKey = false)
      : Exception(message), FErrorCode(errorCode), FSQLState(std::move(sqlState)),
        FDuplicateKey(duplicateKey) {}
  // The same failure told with another message: code, state and class are kept.
  EDatabaseError(const std::string& message, const EDatabaseError& cause)
      : EDatabaseError(message, cause.FErrorCode, cause.FSQLState, cause.FDuplicateKey) {
    FPosition = cause.FPosition;
  }
  // The engine's native code: SQLite's extended result code, Firebird's
  // SQLCODE, the ODBC driver's native error.
  int64_t ErrorCode() const { return FErrorCode; }
  // Five-character SQLSTATE where the engine reports one (Firebird, ODBC).
  const std::string& SQLState() const { return FSQLState; }
  // The statement tried to store a key that a primary key, unique constraint
  // or unique index already holds. Each driver sets it from its engine's own
  // error class (result codes, status codes, SQLSTATE and native errors); only
  // the SQLite ODBC driver, which reports every constraint failure alike, has
  // it read from SQLite's wording of the constraint.
  bool DuplicateKey() const { return FDuplicateKey; }
  // The place in the statement's text the engine named, when it named one.
  const TSQLPosition& Position() const { return FPosition; }
  void SetPosition(const TSQLPosition& position) { FPosition = position; }

private:
  int64_t FErrorCode;
  std::string FSQLState;
  bool FDuplicateKey;
  TSQLPosition FPosition;
};

// The place a database error named; unknown for every other failure.
TSQLPosition ErrorPosition(const std::exception& e);

// Raises a plain failure with a new message that keeps only the place the
// cause named: a database error with no code, state or class when the cause
// named one, else a plain Exception.
[[noreturn]] void RaiseKeepingPosition(const std::string& message, const std::exception& cause);

// Whether the failure is a database error of the duplicate-key class.
bool IsDuplicateKeyError(const std::exception& e);

// Raises the failure again with a new message. A database error keeps its
// code, state and class (an EDatabaseError is raised); any other failure
// becomes a plain Exception.
[[noreturn]] void RaiseWithMessage(const std::string& message, const std::exception& cause);

// Gives every column a usable, distinct name: an unnamed column becomes
// "COLUMN" + its 1-based position, a repeated name gets "_" + a number.
void MakeFieldNamesUnique(TFieldDefs& fieldDefs);
