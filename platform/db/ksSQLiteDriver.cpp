#include "platform/db/ksSQLiteDriver.h"

#include <sqlite3.h>

#include <cmath>

#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksDBValues.h"

namespace {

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

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) RaiseSQLite(db, rc);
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

// Reads a column into the row's value; texts refill the value's own block.
// storageClass is the column's sqlite3_column_type, asked once: each call
// into a statement takes the connection's lock.
void ReadColumn(sqlite3_stmt* statement, int column, int storageClass, const TFieldDef& def, Variant& into) {
  switch (storageClass) {
  case SQLITE_NULL:
    into = Variant::Null();
    return;
  case SQLITE_INTEGER: {
    sqlite3_int64 value = sqlite3_column_int64(statement, column);
    if (def.DataType == ftBoolean)
      into = Variant(value != 0);
    else if (def.DataType == ftBCD && def.Scale <= 4)
      into = Variant(Currency::FromScaled(value * 10000));
    else if (def.DataType == ftFloat)
      into = Variant(static_cast<double>(value));
    else
      into = Variant(static_cast<long long>(value));
    return;
  }
  case SQLITE_FLOAT: {
    double value = sqlite3_column_double(statement, column);
    if ((def.DataType == ftBCD && def.Scale <= 4) || def.DataType == ftCurrency)
      into = Variant(Currency::FromDouble(value));
    else if (def.DataType == ftDate || def.DataType == ftDateTime || def.DataType == ftTime)
      into = Variant(TDateTime(value));
    else
      into = Variant(value);
    return;
  }
  case SQLITE_BLOB: {
    const void* data = sqlite3_column_blob(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    into.AssignBytes(std::string_view(static_cast<const char*>(data), size));
    return;
  }
  default: {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    std::string_view view(text ? text : "", sqlite3_column_bytes(statement, column));
    if (def.DataType == ftDate || def.DataType == ftDateTime || def.DataType == ftTime) {
      TDateTime value;
      if (TryISOToDateTime(view, value)) {
        into = Variant(value);
        return;
      }
    }
    into.AssignText(view);
  }
  }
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
  TSQLiteStatementImpl(TDBConnectionBase& connection, sqlite3* db, const std::string& sql, bool paramCheck)
      : TDBStatementBase(connection, sql, paramCheck), FDB(db) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const char* end = FEngineSQL.c_str() + FEngineSQL.size();
    Check(db, sqlite3_prepare_v2(db, FEngineSQL.c_str(), static_cast<int>(FEngineSQL.size()), &raw, &tail));
    FStatement.reset(raw);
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
    const int count = static_cast<int>(FRow.size());
    for (int i = 0; i < count; ++i) {
      TFieldDef& def = FFieldDefs[i];
      if (def.Calculated) continue;
      const int storageClass = sqlite3_column_type(FStatement.get(), i);
      if (FFirst && def.DataType == ftUnknown) def.DataType = TypeFromValue(storageClass);
      if (storageClass == SQLITE_NULL)
        SetNullValue(i);
      else
        ReadColumn(FStatement.get(), i, storageClass, def, TextValue(i));
    }
    FFirst = false;
    return true;
  }

  void DoClose() noexcept override {
    if (FStatement) sqlite3_reset(FStatement.get());
  }
  void DoRelease() noexcept override { FStatement.reset(); }

private:
  sqlite3* FDB;
  TSQLiteStatement FStatement;
  bool FFirst = false;
};

class TSQLiteConnection : public TDBConnectionBase {
public:
  ~TSQLiteConnection() override { Disconnect(); }
  TDBEngine Engine() const override { return TDBEngine::SQLite; }

  TFieldDefs DescribeTable(const std::string& tableName) override {
    CheckConnected();
    TSQLiteStatementImpl statement(*this, FDB.get(), "select * from " + tableName, false);
    return statement.GetFieldDefs();
  }

  std::vector<std::string> GetTableNames() override { return Names("table"); }
  std::vector<std::string> GetViewNames() override { return Names("view"); }

  bool GetViewSource(const std::string& viewName, std::string& source) override {
    auto statement =
        Prepare("select sql from sqlite_master where type = 'view' and name = :name collate nocase");
    statement->SetParam("name", viewName);
    statement->Open();
    if (statement->Eof()) return false;
    source = VarToStr(statement->FieldValue(0));
    return true;
  }

  std::vector<TIndexDef> GetIndexes(const std::string& tableName) override {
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
    std::lock_guard<std::mutex> guard(FCancelLock);
    if (FDB) sqlite3_interrupt(FDB.get());
  }

  bool SetDropGuard(TDropGuard guard) override {
    FDropGuard = std::move(guard);
    if (FDB) ApplyDropGuard();
    return true;
  }

protected:
  void DoConnect() override {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(Params().Database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    TSQLiteHandle handle(raw);
    if (rc != SQLITE_OK) {
      std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      throw EDatabaseError(message + ": " + Params().Database, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    {
      std::lock_guard<std::mutex> guard(FCancelLock);
      FDB = std::move(handle);
    }
    if (FDropGuard) ApplyDropGuard();
  }

  void DoDisconnect() noexcept override {
    std::lock_guard<std::mutex> guard(FCancelLock);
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
    return std::make_unique<TSQLiteStatementImpl>(*this, FDB.get(), sql, paramCheck);
  }

private:
  // Runs the statement of the text, or with script every statement in turn;
  // the rows changed by the last one.
  int64_t Run(const std::string& sql, bool script) {
    const char* next = sql.c_str();
    const char* end = next + sql.size();
    int64_t changes = 0;
    while (next < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      Check(FDB.get(), sqlite3_prepare_v2(FDB.get(), next, static_cast<int>(end - next), &raw, &tail));
      TSQLiteStatement statement(raw);
      if (!tail || tail <= next) RaiseNulByte(sql.c_str(), next);
      next = tail;
      if (!statement) continue; // blanks or a comment
      if (!script) RefuseFurtherStatements(FDB.get(), sql.c_str(), next, end);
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
    char* error = nullptr;
    int rc = sqlite3_exec(FDB.get(), sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      throw SQLiteError(message, ExtendedCode(FDB.get(), rc));
    }
  }

  int64_t ScalarInteger(const std::string& sql) {
    auto statement = Prepare(sql, false);
    statement->Open();
    return statement->Eof() ? 0 : statement->FieldValue(0).AsInteger();
  }

  std::vector<std::string> Names(const char* type) {
    std::vector<std::string> result;
    auto statement = Prepare(std::string("select name from sqlite_master where type = '") + type +
                             "' and name not like 'sqlite\\_%' escape '\\' order by name");
    for (statement->Open(); !statement->Eof(); statement->Next())
      result.push_back(VarToStr(statement->FieldValue(0)));
    return result;
  }

  // The engine asks the authorizer about every action of a statement as it
  // is compiled; drops and table changes go to the guard. Defensive mode
  // closes the ways around it (writing the schema table directly).
  void ApplyDropGuard() {
    const bool guarded = static_cast<bool>(FDropGuard);
    Check(FDB.get(), sqlite3_set_authorizer(FDB.get(), guarded ? &Authorize : nullptr, this));
    Check(FDB.get(), sqlite3_db_config(FDB.get(), SQLITE_DBCONFIG_DEFENSIVE, guarded ? 1 : 0, nullptr));
  }

  static int Authorize(void* self, int action, const char* first, const char* second, const char*,
                       const char*) {
    const std::string name = first ? first : "";
    const std::string owner = second ? second : "";
    TDropRequest request{TDropKind::Table, name, name};
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VTABLE:
      break;
    case SQLITE_ALTER_TABLE: // database, table: renaming or dropping a column
      request = {TDropKind::Table, owner, owner};
      break;
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
      request = {TDropKind::View, name, ""};
      break;
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
      request = {TDropKind::Index, name, owner};
      break;
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TRIGGER:
      request = {TDropKind::Trigger, name, owner};
      break;
    default:
      return SQLITE_OK;
    }
    try {
      return static_cast<TSQLiteConnection*>(self)->FDropGuard(request) ? SQLITE_OK : SQLITE_DENY;
    } catch (...) {
      return SQLITE_DENY;
    }
  }

  TSQLiteHandle FDB;
  std::mutex FCancelLock;
  TDropGuard FDropGuard;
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
