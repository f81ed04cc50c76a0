#include "platform/db/ksSQLiteDriver.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>

#include "foundation/ksCancelToken.h"
#include "platform/db/ksCancelTarget.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksDBValues.h"
#include "platform/db/ksSchemaGuard.h"

namespace {

// The largest whole amount a currency value holds (four decimals kept).
constexpr sqlite3_int64 MaxWholeAmount = INT64_MAX / 10000;

struct TSQLiteCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct TSQLiteFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using TSQLiteHandle = std::unique_ptr<sqlite3, TSQLiteCloser>;
using TSQLiteStatement = std::unique_ptr<sqlite3_stmt, TSQLiteFinalizer>;

// Duplicate keys are told by the extended result code: a primary key or
// unique constraint (unique indexes included) or a rowid already taken.
bool IsDuplicateKeyCode(int code) {
  return code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE ||
         code == SQLITE_CONSTRAINT_ROWID;
}

EDatabaseError SQLiteError(const std::string& message, int code) {
  return EDatabaseError(message, code, {}, IsDuplicateKeyCode(code));
}

// The connection's extended result codes are on, so a failed call returns the
// extended code itself; where a result carries only the primary code, the
// connection's last extended code of the same kind stands in.
int ExtendedCode(sqlite3* db, int rc) {
  if (!db || (rc & 0xff) != rc) return rc;
  const int last = sqlite3_extended_errcode(db);
  return (last & 0xff) == rc ? last : rc;
}

[[noreturn]] void RaiseSQLite(sqlite3* db, int rc) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SQLiteError(message, ExtendedCode(db, rc));
}

// The work was stopped, and has not yet seen it, before the statement's
// first step: the engine's interrupt reaches only a statement that runs, so
// one stopped before it starts would run to its end. It fails as an
// interrupted step does.
void CheckNotStopped() {
  const TCancelToken* token = CurrentCancelToken();
  if (token && token->Cancelled() && !token->Acknowledged())
    throw SQLiteError(sqlite3_errstr(SQLITE_INTERRUPT), SQLITE_INTERRUPT);
}

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) RaiseSQLite(db, rc);
}

// As Check for the compiling of the statement that starts `from` bytes into
// text: the error carries the place in text the engine names (its byte offset
// into the statement compiled), the message stays the engine's own.
void CheckCompiled(sqlite3* db, int rc, std::string_view text, std::size_t from) {
  if (rc == SQLITE_OK) return;
  EDatabaseError error = SQLiteError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), ExtendedCode(db, rc));
#if SQLITE_VERSION_NUMBER >= 3038000
  if (const int offset = db ? sqlite3_error_offset(db) : -1; offset >= 0)
    error.SetPosition(PositionInText(text, from + static_cast<std::size_t>(offset)));
#endif
  throw error;
}

// The engine reads a text up to its first NUL byte: a tail starting with one
// would never advance.
[[noreturn]] void RaiseNulByte(const char* text, const char* at) {
  throw EDatabaseError("The SQL text holds a NUL byte at position " + IntToStr(at - text + 1));
}

// Raises unless the text from `from` to `end` holds no statement (blanks,
// comments and semicolons only): one call runs one statement. text is where
// the whole text starts.
void RefuseFurtherStatements(sqlite3* db, const char* text, const char* from, const char* end) {
  for (const char* next = from; next && next < end;) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
    TSQLiteStatement statement(raw);
    if (rc != SQLITE_OK || statement)
      throw EDatabaseError("Only one statement can be run at a time: " + Trim(std::string(next, end)));
    if (!tail || tail <= next) RaiseNulByte(text, next);
    next = tail;
  }
}

// The metadata guard as the engine's authorizer sees it: the connection that
// asks its guard, and what the authorizer found in the statement being
// prepared.
struct TSQLiteGuard {
  TDBConnectionBase* Connection = nullptr;
  bool Active = false;
  // The driver's own statements (transactions, catalogue reads) run unasked.
  int OwnWork = 0;
  // The guard refused a change of the statement.
  bool Refused = false;
  // The authorizer was told what the statement writes.
  bool Explained = false;
};

// Runs the driver's own statements past the guard.
class TOwnWork {
public:
  explicit TOwnWork(TSQLiteGuard& guard) : FGuard(guard) { ++FGuard.OwnWork; }
  ~TOwnWork() { --FGuard.OwnWork; }
  TOwnWork(const TOwnWork&) = delete;
  TOwnWork& operator=(const TOwnWork&) = delete;

private:
  TSQLiteGuard& FGuard;
};

bool Guarding(const TSQLiteGuard& guard) {
  return guard.Active && guard.OwnWork == 0;
}

// Before a guarded text reaches the engine: a blank the engine would not read
// as one hides what the text is.
void CheckGuardedText(const TSQLiteGuard& guard, const char* from, const char* end) {
  if (Guarding(guard) && HoldsUnreadBlank(std::string(from, end))) TDBConnectionBase::RefuseMetadataChange();
}

// Prepares the first statement of the text from `from` to `end`. Under the
// guard, a change the authorizer refused fails with the guard's refusal, and
// so does a statement that writes (sqlite3_stmt_readonly) without the
// authorizer having been told what (VACUUM, VACUUM INTO).
TSQLiteStatement PrepareGuarded(sqlite3* db, TSQLiteGuard& guard, std::string_view text, const char* from,
                                const char* end, const char** tail) {
  sqlite3_stmt* raw = nullptr;
  guard.Refused = false;
  guard.Explained = false;
  const int rc = sqlite3_prepare_v2(db, from, static_cast<int>(end - from), &raw, tail);
  TSQLiteStatement statement(raw);
  if (rc != SQLITE_OK) {
    if (Guarding(guard) && guard.Refused) TDBConnectionBase::RefuseMetadataChange();
    CheckCompiled(db, rc, text, static_cast<std::size_t>(from - text.data()));
  }
  if (statement && Guarding(guard) && !guard.Explained && !sqlite3_stmt_readonly(statement.get()))
    TDBConnectionBase::RefuseMetadataChange();
  return statement;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Reads "(p)" or "(p,s)" after a type name.
void ReadSizes(const std::string& declared, int& first, int& second) {
  first = second = 0;
  std::size_t open = declared.find('(');
  if (open == std::string::npos) return;
  first = static_cast<int>(
      StrToIntDef(Trim(declared.substr(open + 1, declared.find_first_of(",)", open) - open - 1)), 0));
  std::size_t comma = declared.find(',', open);
  if (comma != std::string::npos)
    second = static_cast<int>(
        StrToIntDef(Trim(declared.substr(comma + 1, declared.find(')', comma) - comma - 1)), 0));
}

// The field type of a declared column type, by SQLite's affinity rules
// refined by the common type names.
void TypeFromDeclared(const std::string& declaredText, TFieldDef& def) {
  std::string declared = UpperCase(Trim(declaredText));
  int first, second;
  ReadSizes(declared, first, second);
  if (declared.empty()) {
    def.DataType = ftUnknown;
  } else if (Contains(declared, "BIGINT")) {
    def.DataType = ftLargeint;
  } else if (Contains(declared, "SMALLINT") || Contains(declared, "TINYINT")) {
    def.DataType = ftSmallint;
  } else if (Contains(declared, "INT")) {
    def.DataType = ftInteger;
  } else if (Contains(declared, "CHAR") || Contains(declared, "CLOB") || Contains(declared, "TEXT")) {
    if (first > 0 && !Contains(declared, "TEXT") && !Contains(declared, "CLOB")) {
      def.DataType = ftString;
      def.Size = first;
    } else {
      def.DataType = ftMemo;
    }
  } else if (Contains(declared, "BLOB")) {
    def.DataType = ftBlob;
    // The float names are told before the date and time names; an unknown
    // name is a float as well, at the end.
    // NOLINTNEXTLINE(bugprone-branch-clone)
  } else if (Contains(declared, "REAL") || Contains(declared, "FLOA") || Contains(declared, "DOUB")) {
    def.DataType = ftFloat;
  } else if (Contains(declared, "BOOL")) {
    def.DataType = ftBoolean;
  } else if (Contains(declared, "DATETIME") || Contains(declared, "TIMESTAMP")) {
    def.DataType = ftDateTime;
  } else if (Contains(declared, "DATE")) {
    def.DataType = ftDate;
  } else if (Contains(declared, "TIME")) {
    def.DataType = ftTime;
  } else if (Contains(declared, "NUMERIC") || Contains(declared, "DECIMAL")) {
    def.DataType = ftBCD;
    def.Precision = first > 0 ? first : 18;
    def.Scale = second;
  } else if (Contains(declared, "MONEY")) {
    def.DataType = ftCurrency;
  } else {
    def.DataType = ftFloat; // NUMERIC affinity of an unknown name
  }
}

TFieldDef DescribeColumn(sqlite3* db, sqlite3_stmt* statement, int column) {
  TFieldDef def;
  const char* name = sqlite3_column_name(statement, column);
  def.Name = name ? name : "";
  const char* declared = sqlite3_column_decltype(statement, column);
  TypeFromDeclared(declared ? declared : "", def);
  const char* table = sqlite3_column_table_name(statement, column);
  const char* origin = sqlite3_column_origin_name(statement, column);
  const char* database = sqlite3_column_database_name(statement, column);
  if (table && origin) {
    int notNull = 0, primaryKey = 0, autoInc = 0;
    if (sqlite3_table_column_metadata(db, database, table, origin, nullptr, nullptr, &notNull, &primaryKey,
                                      &autoInc) == SQLITE_OK) {
      def.Required = notNull != 0;
      if (autoInc) def.DataType = ftAutoInc;
    }
  } else {
    def.ReadOnly = true;
  }
  return def;
}

// The type of a column without a declared type, from its first value.
TFieldType TypeFromValue(int storageClass) {
  switch (storageClass) {
  case SQLITE_INTEGER:
    return ftLargeint;
  case SQLITE_FLOAT:
    return ftFloat;
  case SQLITE_BLOB:
    return ftBlob;
  case SQLITE_TEXT:
    return ftMemo;
  default:
    return ftUnknown;
  }
}

// How a column's values are read, decided from its field type once per
// opening (after the first row typed the columns without a declared type).
enum class TColumnRead : uint8_t {
  Plain,    // integers, floats, texts and blobs as they are stored
  Boolean,  // integers as booleans
  Scaled,   // numbers as currency (a decimal of at most four places)
  Currency, // floats as currency
  Float,    // integers as floats
  DateTime  // floats and ISO texts as date-times
};

TColumnRead ColumnRead(const TFieldDef& def) {
  switch (def.DataType) {
  case ftBoolean:
    return TColumnRead::Boolean;
  case ftBCD:
    return def.Scale <= 4 ? TColumnRead::Scaled : TColumnRead::Plain;
  case ftCurrency:
    return TColumnRead::Currency;
  case ftFloat:
    return TColumnRead::Float;
  case ftDate:
  case ftDateTime:
  case ftTime:
    return TColumnRead::DateTime;
  default:
    return TColumnRead::Plain;
  }
}

// "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss" (a T or a blank between), the forms
// dates and date-times are stored in, read at their fixed places with the
// arithmetic of EncodeDate, EncodeTime and ComposeDateTime, so the value is
// the one TryISOToDateTime gives. False for any other text and for a date or
// time out of range: the full reader decides those.
bool TryFixedISODateTime(std::string_view text, TDateTime& value) {
  if (text.size() != 10 && text.size() != 19) return false;
  bool digits = true;
  auto digit = [&text, &digits](std::size_t at) {
    const unsigned d = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    digits = digits && d <= 9;
    return static_cast<int>(d);
  };
  const int year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  const int month = digit(5) * 10 + digit(6);
  const int day = digit(8) * 10 + digit(9);
  if (!digits || text[4] != '-' || text[7] != '-') return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Days from 1 March of year 0 by eras of 400 years, less those to 30
  // December 1899.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const double date = static_cast<double>(era * 146097 + dayOfEra - 693899);
  if (text.size() == 10) {
    value = TDateTime(date);
    return true;
  }
  const int hour = digit(11) * 10 + digit(12);
  const int min = digit(14) * 10 + digit(15);
  const int sec = digit(17) * 10 + digit(18);
  if (!digits || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':' || hour > 23 ||
      min > 59 || sec > 59)
    return false;
  const double time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0) / MSecsPerDay;
  value = TDateTime(date < 0 ? date - time : date + time);
  return true;
}

void BindValue(sqlite3* db, sqlite3_stmt* statement, int position, const Variant& value) {
  int rc = SQLITE_OK;
  switch (value.Kind()) {
  case TVarKind::Empty:
  case TVarKind::Null:
    rc = sqlite3_bind_null(statement, position);
    break;
  case TVarKind::Boolean:
    rc = sqlite3_bind_int(statement, position, value.AsBoolean() ? 1 : 0);
    break;
  case TVarKind::Integer:
    rc = sqlite3_bind_int64(statement, position, value.AsInteger());
    break;
  case TVarKind::Currency: {
    Currency amount = value.AsCurrency();
    rc = amount.Scaled % 10000 == 0 ? sqlite3_bind_int64(statement, position, amount.Scaled / 10000)
                                    : sqlite3_bind_double(statement, position, value.AsFloat());
    break;
  }
  case TVarKind::Float:
    rc = sqlite3_bind_double(statement, position, value.AsFloat());
    break;
  case TVarKind::DateTime: {
    TDateTime date = value.AsDateTime();
    bool hasTime = std::fabs(date.Val - std::trunc(date.Val)) > 1e-9;
    std::string text = DateTimeToISO(date, hasTime);
    rc =
        sqlite3_bind_text(statement, position, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    break;
  }
  case TVarKind::String: {
    std::string_view text = value.StringView();
    rc = sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    break;
  }
  case TVarKind::Bytes: {
    std::string_view bytes = value.StringView();
    rc = sqlite3_bind_blob(statement, position, bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_TRANSIENT);
    break;
  }
  case TVarKind::Array:
    throw EDatabaseError("An array cannot be a parameter value");
  }
  Check(db, rc);
}

class TSQLiteConnection;

class TSQLiteStatementImpl : public TDBStatementBase {
public:
  TSQLiteStatementImpl(TDBConnectionBase& connection, sqlite3* db, TSQLiteGuard& guard,
                       const std::string& sql, bool paramCheck)
      : TDBStatementBase(connection, sql, paramCheck), FDB(db) {
    const char* tail = nullptr;
    const char* end = FEngineSQL.c_str() + FEngineSQL.size();
    CheckGuardedText(guard, FEngineSQL.c_str(), end);
    FStatement = PrepareGuarded(db, guard, FEngineSQL, FEngineSQL.c_str(), end, &tail);
    sqlite3_stmt* raw = FStatement.get();
    if (!FStatement) throw EDatabaseError("Empty SQL statement");
    RefuseFurtherStatements(db, FEngineSQL.c_str(), tail, end);
    int count = sqlite3_column_count(raw);
    for (int i = 0; i < count; ++i)
      FFieldDefs.push_back(DescribeColumn(db, raw, i));
    MakeFieldNamesUnique(FFieldDefs);
  }
  ~TSQLiteStatementImpl() override { Release(); }

protected:
  void BindParams() {
    sqlite3_reset(FStatement.get());
    for (std::size_t i = 0; i < FParamValues.size(); ++i)
      BindValue(FDB, FStatement.get(), static_cast<int>(i) + 1, FParamValues[i]);
  }

  int64_t DoExecute() override {
    BindParams();
    CheckNotStopped();
    int rc;
    while ((rc = sqlite3_step(FStatement.get())) == SQLITE_ROW) {
    }
    sqlite3_reset(FStatement.get());
    if (rc != SQLITE_DONE) RaiseSQLite(FDB, rc);
    return sqlite3_column_count(FStatement.get()) > 0 ? -1 : sqlite3_changes64(FDB);
  }

  void DoOpen() override {
    BindParams();
    FFirst = true;
  }

  bool DoFetch() override {
    if (FFirst) CheckNotStopped();
    int rc = sqlite3_step(FStatement.get());
    if (rc == SQLITE_DONE) {
      sqlite3_reset(FStatement.get());
      return false;
    }
    if (rc != SQLITE_ROW) {
      std::string message = sqlite3_errmsg(FDB);
      int code = ExtendedCode(FDB, rc);
      sqlite3_reset(FStatement.get());
      throw SQLiteError(message, code);
    }
    sqlite3_stmt* statement = FStatement.get();
    const int count = static_cast<int>(FRow.size());
    if (FFirst) ReadPlan(statement);
    for (int i = 0; i < count; ++i) {
      // A column may be switched over to a calculated one after the first row.
      if (FFieldDefs[static_cast<std::size_t>(i)].Calculated) continue;
      const TColumnRead read = FReads[static_cast<std::size_t>(i)];
      Variant& value = FRow[static_cast<std::size_t>(i)];
      // The column's value is taken once under the connection's lock and
      // read without it: a statement is read by one thread at a time, and a
      // value read as its own storage class is never converted.
      sqlite3_value* column = sqlite3_column_value(statement, i);
      switch (sqlite3_value_type(column)) {
      case SQLITE_NULL:
        SetNullValue(i);
        break;
      case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_value_int64(column);
        if (read == TColumnRead::Boolean)
          value = Variant(number != 0);
        else if (read == TColumnRead::Scaled)
          // An amount past the currency's range is refused as a float's is.
          value = number > MaxWholeAmount || number < -MaxWholeAmount
                      ? Variant(Currency::FromDouble(static_cast<double>(number)))
                      : Variant(Currency::FromScaled(number * 10000));
        else if (read == TColumnRead::Float)
          value.AssignFloat(static_cast<double>(number));
        else
          value.AssignInteger(number);
        break;
      }
      case SQLITE_FLOAT: {
        const double number = sqlite3_value_double(column);
        if (read == TColumnRead::Scaled || read == TColumnRead::Currency)
          value = Variant(Currency::FromDouble(number));
        else if (read == TColumnRead::DateTime)
          value.AssignDateTime(TDateTime(number));
        else
          value.AssignFloat(number);
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_value_blob(column);
        const int size = sqlite3_value_bytes(column);
        TextValue(i).AssignBytes(std::string_view(static_cast<const char*>(data), size));
        break;
      }
      default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
        const std::string_view view(text ? text : "", sqlite3_value_bytes(column));
        if (read == TColumnRead::DateTime) {
          TDateTime date;
          if (TryFixedISODateTime(view, date) || TryISOToDateTime(view, date)) {
            value.AssignDateTime(date);
            break;
          }
        }
        TextValue(i).AssignText(view);
        break;
      }
      }
    }
    FFirst = false;
    return true;
  }

  void DoClose() noexcept override {
    if (FStatement) sqlite3_reset(FStatement.get());
  }
  void DoRelease() noexcept override { FStatement.reset(); }

private:
  // At the first row: the columns without a declared type typed by their
  // first value, then how each column is read.
  void ReadPlan(sqlite3_stmt* statement) {
    FReads.resize(FRow.size());
    for (std::size_t i = 0; i < FRow.size(); ++i) {
      TFieldDef& def = FFieldDefs[i];
      if (!def.Calculated && def.DataType == ftUnknown)
        def.DataType = TypeFromValue(sqlite3_column_type(statement, static_cast<int>(i)));
      FReads[i] = ColumnRead(def);
    }
  }

  sqlite3* FDB;
  TSQLiteStatement FStatement;
  bool FFirst = false;
  std::vector<TColumnRead> FReads;
};

class TSQLiteConnection : public TDBConnectionBase {
public:
  ~TSQLiteConnection() override { Disconnect(); }
  TDBEngine Engine() const override { return TDBEngine::SQLite; }

  TFieldDefs DescribeTable(const std::string& tableName) override {
    CheckConnected();
    TOwnWork own(FGuard);
    TSQLiteStatementImpl statement(*this, FDB.get(), FGuard, "select * from " + tableName, false);
    return statement.GetFieldDefs();
  }

  std::vector<std::string> GetTableNames() override { return Names("table"); }
  std::vector<std::string> GetViewNames() override { return Names("view"); }

  bool GetViewSource(const std::string& viewName, std::string& source) override {
    TOwnWork own(FGuard);
    auto statement =
        Prepare("select sql from sqlite_master where type = 'view' and name = :name collate nocase");
    statement->SetParam("name", viewName);
    statement->Open();
    if (statement->Eof()) return false;
    source = VarToStr(statement->FieldValue(0));
    return true;
  }

  std::vector<TIndexDef> GetIndexes(const std::string& tableName) override {
    TOwnWork own(FGuard);
    std::vector<TIndexDef> result;
    auto list = Prepare("select name, \"unique\", origin from pragma_index_list(:table) order by name");
    list->SetParam("table", tableName);
    for (list->Open(); !list->Eof(); list->Next()) {
      TIndexDef index;
      index.Name = VarToStr(list->FieldValue(0));
      index.Unique = list->FieldValue(1).AsInteger() != 0;
      index.Primary = VarToStr(list->FieldValue(2)) == "pk";
      auto columns = Prepare("select name from pragma_index_info(:index) order by seqno");
      columns->SetParam("index", index.Name);
      for (columns->Open(); !columns->Eof(); columns->Next())
        index.Fields.push_back(VarToStr(columns->FieldValue(0)));
      result.push_back(std::move(index));
    }
    return result;
  }

  TDatabaseInfo GetDatabaseInfo() override {
    CheckConnected();
    TOwnWork own(FGuard);
    TDatabaseInfo info;
    info.Version = sqlite3_libversion();
    const char* file = sqlite3_db_filename(FDB.get(), "main");
    info.FileName = file ? file : "";
    info.PageSize = ScalarInteger("pragma page_size");
    info.PagesAllocated = ScalarInteger("pragma page_count");
    info.ReadOnly = sqlite3_db_readonly(FDB.get(), "main") == 1;
    return info;
  }

  void Cancel() override {
    FCancelTarget.Cancel([](sqlite3* db) { sqlite3_interrupt(db); });
  }

protected:
  void DoConnect() override {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(Params().Database.c_str(), &raw,
                             Params().InspectOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, nullptr);
    TSQLiteHandle handle(raw);
    if (rc != SQLITE_OK) {
      std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      throw EDatabaseError(message + ": " + Params().Database, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    if (Params().InspectOnly) sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    FDB = std::move(handle);
    FCancelTarget.Set(FDB.get());
    if (MetadataGuarded()) ApplyGuard();
  }

  void MetadataGuardChanged() override {
    if (FDB) ApplyGuard();
  }

  void DoDisconnect() noexcept override {
    // A cancel under way returns before the connection is closed.
    FCancelTarget.Set(nullptr);
    FDB.reset();
  }

  void DoStartTransaction() override { Exec("BEGIN"); }
  void DoStartReadOnlyTransaction() override {
    Exec("BEGIN");
    Exec("PRAGMA query_only = 1");
    FQueryOnly = true;
  }
  void DoCommit(bool retaining) override {
    Exec("COMMIT");
    if (retaining)
      Exec("BEGIN");
    else
      EndQueryOnly();
  }
  void DoRollback() override {
    Exec("ROLLBACK");
    EndQueryOnly();
  }
  void EndQueryOnly() {
    if (!FQueryOnly) return;
    FQueryOnly = false;
    Exec("PRAGMA query_only = 0");
  }

  int64_t DoExecSQL(const std::string& sql) override { return Run(sql, false); }
  int64_t DoExecScript(const std::string& sql) override { return Run(sql, true); }

  std::unique_ptr<TDBStatementBase> DoPrepare(const std::string& sql, bool paramCheck) override {
    return std::make_unique<TSQLiteStatementImpl>(*this, FDB.get(), FGuard, sql, paramCheck);
  }

private:
  // Runs the statement of the text, or with script every statement in turn;
  // the rows changed by the last one.
  int64_t Run(const std::string& sql, bool script) {
    const char* next = sql.c_str();
    const char* end = next + sql.size();
    int64_t changes = 0;
    CheckGuardedText(FGuard, next, end);
    while (next < end) {
      const char* tail = nullptr;
      TSQLiteStatement statement = PrepareGuarded(FDB.get(), FGuard, sql, next, end, &tail);
      sqlite3_stmt* raw = statement.get();
      if (!tail || tail <= next) RaiseNulByte(sql.c_str(), next);
      next = tail;
      if (!statement) continue; // blanks or a comment
      if (!script) RefuseFurtherStatements(FDB.get(), sql.c_str(), next, end);
      CheckNotStopped();
      int rc;
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) RaiseSQLite(FDB.get(), rc);
      changes = sqlite3_column_count(raw) > 0 ? -1 : sqlite3_changes64(FDB.get());
      if (!script) break;
    }
    SetInTransaction(!sqlite3_get_autocommit(FDB.get()));
    return changes;
  }

  void Exec(const char* sql) {
    TOwnWork own(FGuard);
    char* error = nullptr;
    int rc = sqlite3_exec(FDB.get(), sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      throw SQLiteError(message, ExtendedCode(FDB.get(), rc));
    }
  }

  int64_t ScalarInteger(const std::string& sql) {
    TOwnWork own(FGuard);
    auto statement = Prepare(sql, false);
    statement->Open();
    return statement->Eof() ? 0 : statement->FieldValue(0).AsInteger();
  }

  std::vector<std::string> Names(const char* type) {
    TOwnWork own(FGuard);
    std::vector<std::string> result;
    auto statement = Prepare(std::string("select name from sqlite_master where type = '") + type +
                             "' and name not like 'sqlite\\_%' escape '\\' order by name");
    for (statement->Open(); !statement->Eof(); statement->Next())
      result.push_back(VarToStr(statement->FieldValue(0)));
    return result;
  }

  // The engine asks the authorizer about every action of a statement as it
  // is compiled; schema changes go to the guard. Defensive mode closes the
  // ways around it (writing the schema table directly).
  void ApplyGuard() {
    const bool guarded = MetadataGuarded();
    FGuard.Connection = this;
    FGuard.Active = guarded;
    Check(FDB.get(), sqlite3_set_authorizer(FDB.get(), guarded ? &Authorize : nullptr, &FGuard));
    Check(FDB.get(), sqlite3_db_config(FDB.get(), SQLITE_DBCONFIG_DEFENSIVE, guarded ? 1 : 0, nullptr));
  }

  // PRAGMAs that only read, and those of them that may name what they read.
  static bool ReadingPragma(const std::string& name, bool withArgument) {
    static const char* const naming[] = {"table_info",        "table_xinfo",     "index_info",
                                         "index_xinfo",       "index_list",      "foreign_key_list",
                                         "foreign_key_check", "integrity_check", "quick_check"};
    static const char* const reading[] = {
        "database_list",   "collation_list", "function_list",  "module_list",    "pragma_list",
        "compile_options", "page_size",      "page_count",     "freelist_count", "encoding",
        "user_version",    "schema_version", "application_id", "data_version",   "query_only",
        "foreign_keys",    "journal_mode",   "synchronous",    "cache_size",     "busy_timeout",
        "auto_vacuum",     "max_page_count", "temp_store"};
    for (const char* pragma : naming)
      if (SameText(name, pragma)) return true;
    if (withArgument) return false;
    for (const char* pragma : reading)
      if (SameText(name, pragma)) return true;
    return false;
  }

  static int Authorize(void* self, int action, const char* first, const char* second, const char* database,
                       const char*) {
    TSQLiteGuard& guard = *static_cast<TSQLiteGuard*>(self);
    if (!Guarding(guard)) return SQLITE_OK;
    const std::string name = first ? first : "";
    const std::string owner = second ? second : "";
    TMetadataRequest request{TSchemaAction::Other, TSchemaObject::Other, name, ""};
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_REINDEX: // rebuilding an index (as CREATE INDEX does) changes no definition
      guard.Explained = true;
      return SQLITE_OK;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
      request = {TSchemaAction::Create, TSchemaObject::Table, name, name};
      break;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
      request = {TSchemaAction::Create, TSchemaObject::Index, name, owner};
      break;
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
      request = {TSchemaAction::Create, TSchemaObject::Trigger, name, owner};
      break;
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_VIEW:
      request = {TSchemaAction::Create, TSchemaObject::View, name, ""};
      break;
    case SQLITE_CREATE_VTABLE:
      request = {TSchemaAction::Create, TSchemaObject::Other, name, ""};
      break;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
      request = {TSchemaAction::Drop, TSchemaObject::Table, name, name};
      break;
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
      request = {TSchemaAction::Drop, TSchemaObject::Index, name, owner};
      break;
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
      request = {TSchemaAction::Drop, TSchemaObject::Trigger, name, owner};
      break;
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
      request = {TSchemaAction::Drop, TSchemaObject::View, name, ""};
      break;
    case SQLITE_ALTER_TABLE: // database, table: renaming a table, adding, renaming or dropping a column
      request = {TSchemaAction::Alter, TSchemaObject::Table, owner, owner, name};
      break;
    case SQLITE_PRAGMA:
      if (ReadingPragma(name, second != nullptr)) return SQLITE_OK;
      request = {TSchemaAction::Alter, TSchemaObject::Other, "PRAGMA " + name, ""};
      break;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_ANALYZE:
      break;
    default:
      return SQLITE_OK;
    }
    guard.Explained = true;
    if (database) request.Schema = database;
    if (guard.Connection && guard.Connection->GuardAllows(request)) return SQLITE_OK;
    guard.Refused = true;
    return SQLITE_DENY;
  }

  TSQLiteHandle FDB;
  TCancelTarget<sqlite3*> FCancelTarget;
  TSQLiteGuard FGuard;
  // A read-only transaction set the connection query-only until it ends.
  bool FQueryOnly = false;
};

} // namespace

std::unique_ptr<TDBConnection> CreateSQLiteConnection() {
  return std::make_unique<TSQLiteConnection>();
}

void CreateSQLiteDatabase(const std::string& fileName) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(fileName.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  TSQLiteHandle handle(raw);
  if (rc != SQLITE_OK) throw EDatabaseError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc), rc);
  // Writes the header so the file is a database from now on.
  Check(raw, sqlite3_exec(raw, "pragma user_version = 0; vacuum", nullptr, nullptr, nullptr));
}
