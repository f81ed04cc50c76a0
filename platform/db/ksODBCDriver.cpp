/*
 * Implements the database connection and statement classes over the ODBC C API. Connecting
 * completes the connection string, opens the driver and reads the traits later calls rely on: wide
 * or narrow text, SQLite or not, the quote character and the pattern escape. A statement prepares
 * and describes itself when constructed, binds its parameter values anew before every run, and
 * reads each fetched row column by column into variants. Catalogue lookups use short-lived
 * statement handles and read their result columns as text. A checked call that fails is raised as
 * EDatabaseError, built from the driver's diagnostic records. Statement handles must be freed
 * before the connection they were allocated on.
 */
#include "platform/db/ksODBCDriver.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/ksCancelTarget.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksDBValues.h"
#include "platform/db/ksSchemaGuard.h"

namespace {

// The casts between SQLWCHAR and char16_t buffers below, and the halving of byte counts into
// characters, hold only while both types are two bytes wide.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC uses two-byte SQLWCHAR");

// ODBC handles are plain void pointers, so the deleter carries the handle type that SQLFreeHandle
// needs. A move of the smart pointer moves the type along with the handle.
struct THandleFree {
  SQLSMALLINT Type;
  void operator()(void* handle) const noexcept {
    if (handle) SQLFreeHandle(Type, handle);
  }
};
using TODBCHandle = std::unique_ptr<void, THandleFree>;

// A value of a connection string kept whole: in braces, with each "}" doubled,
// so that no ";", "=" or brace in it can end it or start a key of its own.
std::string BracedValue(const std::string& value) {
  // The value a}b;c becomes {a}}b;c}: the doubled brace is read as one literal brace, and the
  // single one at the end closes the value.
  std::string result = "{";
  for (char c : value) {
    result += c;
    if (c == '}') result += '}';
  }
  return result + "}";
}

// A value braced only when it must be (some drivers keep the braces of a user name).
std::string ConnectionValue(const std::string& value) {
  // Blanks at either end also call for braces, since Trim would change the value. So sa stays sa,
  // while a;b becomes {a;b}.
  const bool plain = value.find_first_of(";{}=") == std::string::npos && Trim(value) == value;
  return plain ? value : BracedValue(value);
}

// A call that succeeded with a warning counts as a success. SQL_NO_DATA does not, which ends the
// fetch loops below; a caller for whom it is a normal outcome must test for it before Check.
bool Succeeded(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// SQL Server's native errors for a duplicate key: a primary key or unique
// constraint (2627) and a unique index (2601).
constexpr SQLINTEGER SQLServerDuplicateKey = 2627;
constexpr SQLINTEGER SQLServerDuplicateIndexKey = 2601;

// Whether one diagnostic record tells of a duplicate key. SQLSTATE 23505 is
// the unique violation (PostgreSQL); SQL Server reports the whole integrity
// class as 23000 and tells duplicates by their native errors. The SQLite
// driver reports every constraint failure as SQLSTATE HY000 with SQLite's
// primary result code (SQLITE_CONSTRAINT): there the constraint's kind is
// read from SQLite's own wording of it, and only on an SQLite connection.
bool IsDuplicateKeyRecord(const std::string& sqlState, SQLINTEGER native, const std::string& text,
                          bool sqliteServer) {
  if (sqlState == "23505") return true;
  // The class prefix alone is not enough, because it covers other integrity failures too: 23000
  // with native error 2627 is a duplicate, 23000 with another number is not.
  if (sqlState.compare(0, 2, "23") == 0 &&
      (native == SQLServerDuplicateKey || native == SQLServerDuplicateIndexKey))
    return true;
  if (!sqliteServer) return false;
  // These are SQLite's extended result codes, which name the kind of constraint by themselves, so
  // no look at the text is needed.
  if (native == SQLITE_CONSTRAINT_PRIMARYKEY || native == SQLITE_CONSTRAINT_UNIQUE ||
      native == SQLITE_CONSTRAINT_ROWID)
    return true;
  // The primary code is the same for a NOT NULL or CHECK failure, so only the wording tells them
  // apart. SQLite words a conflict on an ordinary primary key as a UNIQUE failure as well.
  return native == SQLITE_CONSTRAINT && text.find("UNIQUE constraint failed") != std::string::npos;
}

// Joins the texts of all diagnostic records into one message. The SQLSTATE and native error come
// from the first record, while any record may mark the error as a duplicate key. It must run
// before another ODBC call on the same handle, since such a call discards the records.
[[noreturn]] void RaiseODBC(SQLSMALLINT type, SQLHANDLE handle, const char* fallback, bool sqliteServer) {
  std::string message, sqlState;
  SQLINTEGER firstNative = 0;
  bool duplicateKey = false;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[2048];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, text, sizeof text, &length);
    // Records are numbered from 1, and asking for one past the last returns SQL_NO_DATA, which
    // ends the loop.
    if (!Succeeded(rc)) break;
    if (record == 1) {
      sqlState = reinterpret_cast<char*>(state);
      firstNative = native;
    }
    // The driver reports the full length of a text even when it had to cut it, so the length is
    // capped at the 2047 bytes that fit before the terminator.
    std::string recordText(reinterpret_cast<char*>(text), std::min<std::size_t>(length, sizeof text - 1));
    duplicateKey = duplicateKey ||
                   IsDuplicateKeyRecord(reinterpret_cast<char*>(state), native, recordText, sqliteServer);
    if (!message.empty()) message += "\r\n";
    message += recordText;
  }
  // A handle without any record, such as an invalid one, still gives the exception a readable
  // text.
  if (message.empty()) message = fallback;
  throw EDatabaseError(message, firstNative, sqlState, duplicateKey);
}

// sqliteServer: the connection's DBMS is SQLite (see IsDuplicateKeyRecord).
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what, bool sqliteServer = false) {
  if (!Succeeded(rc)) RaiseODBC(type, handle, what, sqliteServer);
}

// The field type chosen here decides how ReadColumn fetches the value. A code not listed becomes
// ftUnknown, which ReadColumn reads as text, so an exotic column type does not make a query fail
// here.
TFieldType TypeOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
  case SQL_CHAR:
  case SQL_VARCHAR:
    return ftString;
  case SQL_WCHAR:
  case SQL_WVARCHAR:
    return ftWideString;
  case SQL_LONGVARCHAR:
  case SQL_WLONGVARCHAR:
    return ftMemo;
  case SQL_TINYINT:
  case SQL_SMALLINT:
    return ftSmallint;
  case SQL_INTEGER:
    return ftInteger;
  case SQL_BIGINT:
    return ftLargeint;
  case SQL_BIT:
    return ftBoolean;
  case SQL_REAL:
  case SQL_FLOAT:
  case SQL_DOUBLE:
    return ftFloat;
  case SQL_DECIMAL:
  case SQL_NUMERIC:
    return ftBCD;
  case SQL_TYPE_DATE:
  // The codes without TYPE in their names are those of ODBC 2, which a driver may still report;
  // both forms lead to the same field type.
  case SQL_DATE:
    return ftDate;
  case SQL_TYPE_TIME:
  case SQL_TIME:
    return ftTime;
  case SQL_TYPE_TIMESTAMP:
  case SQL_TIMESTAMP:
    return ftDateTime;
  case SQL_BINARY:
    return ftBytes;
  case SQL_VARBINARY:
    return ftVarBytes;
  case SQL_LONGVARBINARY:
    return ftBlob;
  case SQL_GUID:
    return ftGuid;
  default:
    return ftUnknown;
  }
}

// A decimal text as currency while it has at most four places, else a float.
Variant DecimalValue(const std::string& text, int scale) {
  // The column's declared scale decides first: a column with more than four places always becomes
  // a float, even when the value at hand has fewer, so its values do not switch type from row to
  // row on account of their digits.
  if (scale <= 4) {
    std::string digits = Trim(text);
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative || (!digits.empty() && digits[0] == '+')) digits.erase(0, 1);
    std::size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
    // At least one digit is required, so .5 and 5. pass but a lone point does not. Fourteen whole
    // digits times 10000 give at most eighteen digits, which fit in 64 bits.
    bool valid = !(whole.empty() && fraction.empty()) && whole.size() <= 14;
    for (char c : whole + fraction)
      valid = valid && c >= '0' && c <= '9';
    if (valid) {
      // Keeps four places and one more digit for rounding. With -12.34567 the fraction is 34567,
      // scaled is 120000 + 3456 = 123456, the fifth digit 7 raises it to 123457, and the sign
      // makes it -12.3457. Halves therefore round away from zero.
      fraction = (fraction + "0000").substr(0, 5);
      int64_t scaled = (whole.empty() ? 0 : std::stoll(whole)) * 10000 + std::stoll(fraction.substr(0, 4));
      // Without a fraction the padding gives only four digits. fraction[4] is then the string's
      // terminating null, which is below '5', so nothing is rounded up.
      if (fraction[4] >= '5') ++scaled;
      return Variant(Currency::FromScaled(negative ? -scaled : scaled));
    }
  }
  // Reached for a larger scale, for more than fourteen whole digits and for forms such as 1e3,
  // whose letter fails the digit test. A double keeps only 15 to 17 significant digits.
  return Variant(std::strtod(text.c_str(), nullptr));
}

class TODBCConnection;

// One bound parameter's buffer, kept alive until the statement has run.
struct TParamBuffer {
  std::string Data;
  // The value's length in bytes, without a terminator, or SQL_NULL_DATA for a null. The driver
  // reads it through a pointer when the statement runs, not when it is bound.
  SQLLEN Indicator = 0;
};

// One prepared ODBC statement. DoExecute serves statements whose rows are not wanted, DoOpen with
// DoFetch serves cursors, and both bind the current parameter values first. It keeps a reference
// to its connection, which must outlive it.
class TODBCStatement : public TDBStatementBase {
public:
  TODBCStatement(TODBCConnection& connection, const std::string& sql, bool paramCheck);
  // Release has to be called from here: a virtual call made in the base destructor would no longer
  // reach this class's overrides.
  ~TODBCStatement() override { Release(); }

protected:
  int64_t DoExecute() override;
  void DoOpen() override;
  bool DoFetch() override;
  void DoClose() noexcept override;
  void DoRelease() noexcept override;

private:
  void BindParams();
  SQLRETURN Run(SQLRETURN (*call)(SQLHSTMT));
  Variant ReadColumn(int index);
  std::string ReadLong(int index, SQLSMALLINT cType, bool& isNull);

  TODBCConnection& FODBCConnection;
  TODBCHandle FStatement{nullptr, THandleFree{SQL_HANDLE_STMT}};
  // One entry per column the driver described, added in step with FFieldDefs. Its size is the
  // number of columns DoFetch reads from each row.
  std::vector<SQLSMALLINT> FSQLTypes;
  // The driver holds pointers into these elements from BindParams until the statement has run, so
  // the vector must not be resized in between.
  std::vector<TParamBuffer> FBuffers;
  // False when the execute reported SQL_NO_DATA, so that DoFetch returns no row without calling
  // the driver.
  bool FCursorOpen = false;
};

// Owns the environment and connection handles and the driver traits read at connect time.
// Statements call back into it to allocate and prepare their handles and to register the call that
// Cancel may stop.
class TODBCConnection : public TDBConnectionBase {
public:
  ~TODBCConnection() override { Disconnect(); }
  TDBEngine Engine() const override { return TDBEngine::ODBC; }

  SQLHDBC Handle() const { return FConnection.get(); }
  // The DBMS behind the driver is SQLite.
  bool SQLiteServer() const { return FSQLiteServer; }
  // Text goes to and from the driver as UTF-16 (wide calls) or as UTF-8.
  bool Unicode() const { return FUnicode; }

  // The call that Cancel stops.
  void SetRunning(SQLHSTMT statement) { FCancelTarget.Set(statement); }

  // The length is counted in UTF-16 units for the wide call and in bytes for the narrow one: a
  // text of one é has length 1 in the first and 2 in the second. The raw return code goes back to
  // the caller, which holds the statement handle that carries the diagnostics.
  SQLRETURN PrepareOn(SQLHSTMT statement, const std::string& sql) {
    if (FUnicode) {
      std::u16string wide = UTF8ToUTF16(sql);
      return SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(wide.data()),
                         static_cast<SQLINTEGER>(wide.size()));
    }
    return SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                      static_cast<SQLINTEGER>(sql.size()));
  }

  TODBCHandle NewStatement() {
    SQLHANDLE statement = nullptr;
    // The diagnostics of a failed allocation are on the parent handle, as no statement exists yet.
    Check(SQLAllocHandle(SQL_HANDLE_STMT, FConnection.get(), &statement), SQL_HANDLE_DBC, FConnection.get(),
          "Unable to allocate a statement");
    return TODBCHandle(statement, THandleFree{SQL_HANDLE_STMT});
  }

  TFieldDefs DescribeTable(const std::string& tableName) override {
    CheckConnected();
    // The name goes into the text as it is, so a caller must quote it beforehand where it needs
    // quoting. The statement's constructor fills the field definitions from the prepared text, and
    // the condition keeps rows out should a driver run the query in order to describe it.
    TODBCStatement statement(*this, "select * from " + tableName + " where 1 = 0", false);
    return statement.GetFieldDefs();
  }

  std::string QuoteIdentifier(const std::string& name) const override {
    // A driver without delimited identifiers gets the name as it is.
    if (FQuoteChar.empty() || FQuoteChar == " ") return name;
    // Doubles the quote character inside the name, so with " as the quote, a"b becomes "a""b" and
    // cannot end the identifier early.
    std::string result = FQuoteChar;
    for (char c : name) {
      if (std::string(1, c) == FQuoteChar) result += c;
      result += c;
    }
    return result + FQuoteChar;
  }

  // The catalogue's column list (SQLColumns); a driver that lists none for
  // the name is asked for the columns of an empty result instead.
  TFieldDefs DescribeRelation(const std::string& catalogueName) override {
    CheckConnected();
    TFieldDefs result;
    {
      // The enclosing block frees this statement before the fallback below prepares another, which
      // matters for drivers that allow only one active statement per connection.
      TODBCHandle statement = NewStatement();
      std::string pattern = EscapePattern(catalogueName);
      SQLRETURN rc = SQLColumns(statement.get(), nullptr, 0, nullptr, 0,
                                reinterpret_cast<SQLCHAR*>(pattern.data()), SQL_NTS, nullptr, 0);
      // A failure is not raised here: the result stays empty and the fallback takes over.
      if (Succeeded(rc)) {
        std::string schema;
        bool first = true;
        while (Succeeded(SQLFetch(statement.get()))) {
          // Drivers that ignore the escape match more names.
          if (Text(statement.get(), 3) != catalogueName) continue;
          const std::string rowSchema = Text(statement.get(), 2);
          if (first) {
            schema = rowSchema;
            first = false;
          } else if (rowSchema != schema) {
            // The name stands in several schemas: the server's own name
            // resolution (its search path) decides which one the SQL sees.
            result.clear();
            break;
          }
          // Columns are addressed by the numbers that ODBC gives the SQLColumns result: 4 is the
          // column name, 5 the type code, 7 the size, 9 the decimal digits and 11 the nullability.
          TFieldDef def;
          def.Name = Text(statement.get(), 4);
          // A type code that cannot be read becomes 0, which TypeOf maps to ftUnknown.
          def.DataType = TypeOf(static_cast<SQLSMALLINT>(StrToIntDef(Text(statement.get(), 5), 0)));
          const int size = static_cast<int>(StrToIntDef(Text(statement.get(), 7), 0));
          // Only 0 means that nulls are refused. Unknown nullability, reported as 2, leaves the
          // field optional.
          def.Required = Text(statement.get(), 11) == "0";
          switch (def.DataType) {
          case ftString:
          case ftWideString:
          case ftBytes:
          case ftVarBytes:
            def.Size = size;
            break;
          case ftBCD:
            def.Precision = size;
            def.Scale = static_cast<int>(StrToIntDef(Text(statement.get(), 9), 0));
            break;
          default:
            break;
          }
          result.push_back(std::move(def));
        }
      }
    }
    // The name is quoted because it is in the catalogue's own spelling, which a server could fold
    // to another case when it stands unquoted in SQL.
    if (result.empty()) return DescribeTable(QuoteIdentifier(catalogueName));
    return result;
  }

  std::vector<std::string> GetTableNames() override { return Tables("TABLE"); }
  std::vector<std::string> GetViewNames() override { return Tables("VIEW"); }

  // Procedures of the user's schemas; the server's own catalogue schemas are left out.
  std::vector<std::string> GetProcedureNames() override {
    CheckConnected();
    TODBCHandle statement = NewStatement();
    SQLRETURN rc = SQLProcedures(statement.get(), nullptr, 0, nullptr, 0, nullptr, 0);
    // A driver without this catalogue function yields an empty list, whereas the table and view
    // lists raise the driver's error.
    if (!Succeeded(rc)) return {};
    std::vector<std::string> result;
    while (Succeeded(SQLFetch(statement.get()))) {
      const std::string schema = LowerCase(Text(statement.get(), 2));
      if (schema == "pg_catalog" || schema == "information_schema" || schema == "sys") continue;
      result.push_back(Text(statement.get(), 3));
    }
    return result;
  }

  std::vector<TProcedureParam> GetProcedureParams(const std::string& procedureName) override {
    CheckConnected();
    TODBCHandle statement = NewStatement();
    std::string name = procedureName;
    // SQL Server's driver lists procedures with a group number, as in PROC;1, which is not part of
    // the name to look up. A semicolon in the first position is left alone, since cutting there
    // would leave an empty name.
    std::size_t semicolon = name.find(';');
    if (semicolon != std::string::npos && semicolon > 0) name.resize(semicolon);
    SQLRETURN rc = SQLProcedureColumns(statement.get(), nullptr, 0, nullptr, 0,
                                       reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS, nullptr, 0);
    Check(rc, SQL_HANDLE_STMT, statement.get(), "SQLProcedureColumns failed");
    std::vector<TProcedureParam> result;
    std::string schema;
    bool first = true;
    while (Succeeded(SQLFetch(statement.get()))) {
      // A procedure of that name in several schemas: the first schema's parameters.
      const std::string rowSchema = Text(statement.get(), 2);
      if (first) {
        schema = rowSchema;
        first = false;
      } else if (rowSchema != schema) {
        continue;
      }
      TProcedureParam param;
      param.Name = Text(statement.get(), 4);
      std::string kind = Text(statement.get(), 5);
      if (kind == "3" || kind == "5") continue; // result columns and the return value
      // Kind 2 is an input/output parameter and 4 a pure output one. Kind 1, plain input, leaves
      // Output false.
      param.Output = kind == "2" || kind == "4";
      param.TypeName = Text(statement.get(), 7);
      // Column 9 is the transfer size in bytes, not the declared precision, so a four-byte integer
      // parameter shows its type name followed by (4).
      std::string length = Text(statement.get(), 9);
      if (!length.empty()) param.TypeName += " (" + length + ")";
      result.push_back(std::move(param));
    }
    return result;
  }

  // ODBC has no catalogue function for a view's text, so the output argument is left untouched and
  // false is returned.
  bool GetViewSource(const std::string&, std::string&) override { return false; }

  std::vector<TIndexDef> GetIndexes(const std::string& tableName) override {
    CheckConnected();
    std::vector<TIndexDef> result;
    std::string name = tableName;
    std::string primaryName;
    std::vector<std::string> primaryFields;
    {
      // The key is read first because the rows of SQLStatistics do not say which index belongs to
      // it. A driver that fails here raises no error; its indexes are then listed with none marked
      // as primary.
      TODBCHandle keys = NewStatement();
      if (Succeeded(SQLPrimaryKeys(keys.get(), nullptr, 0, nullptr, 0,
                                   reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS)))
        while (Succeeded(SQLFetch(keys.get()))) {
          primaryFields.push_back(UpperCase(Text(keys.get(), 4)));
          primaryName = Text(keys.get(), 6);
        }
    }
    TODBCHandle statement = NewStatement();
    SQLRETURN rc = SQLStatistics(statement.get(), nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    Check(rc, SQL_HANDLE_STMT, statement.get(), "SQLStatistics failed");
    while (Succeeded(SQLFetch(statement.get()))) {
      std::string indexName = Text(statement.get(), 6);
      if (indexName.empty()) continue; // table statistics row
      // SQLStatistics returns one row per index column, with the rows of an index next to each
      // other in column order. A change of name therefore starts a new definition: rows IX_A/C1,
      // IX_A/C2, IX_B/C1 give two indexes, the first with two fields.
      if (result.empty() || result.back().Name != indexName) {
        TIndexDef index;
        index.Name = indexName;
        // The column says whether duplicates are allowed, so 0 stands for a unique index.
        index.Unique = Text(statement.get(), 4) == "0";
        index.Primary = !primaryName.empty() && indexName == primaryName;
        result.push_back(std::move(index));
      }
      result.back().Fields.push_back(Text(statement.get(), 9));
    }
    // Drivers that do not name the key: the unique index over exactly its columns.
    if (primaryName.empty() && !primaryFields.empty()) {
      // Both lists are upper-cased and sorted, so the order and case of the columns do not matter.
      // A key over B and A matches a unique index over A and B, but not one over A, B and C. Two
      // unique indexes over the same columns would both be marked.
      std::sort(primaryFields.begin(), primaryFields.end());
      for (TIndexDef& index : result) {
        std::vector<std::string> fields;
        for (const std::string& field : index.Fields)
          fields.push_back(UpperCase(field));
        std::sort(fields.begin(), fields.end());
        index.Primary = index.Unique && fields == primaryFields;
      }
    }
    return result;
  }

  TDatabaseInfo GetDatabaseInfo() override {
    CheckConnected();
    TDatabaseInfo info;
    info.Version = Info(SQL_DBMS_NAME) + " " + Info(SQL_DBMS_VER);
    info.SiteName = Info(SQL_SERVER_NAME);
    info.FileName = Info(SQL_DATABASE_NAME);
    return info;
  }

  void Cancel() override {
    // SQLCancel may be called from another thread while the statement's own call is running. The
    // target is set only by Run, so executing and fetching can be cancelled, while preparing,
    // binding and reading columns cannot.
    FCancelTarget.Cancel([](SQLHSTMT statement) { SQLCancel(statement); });
  }

protected:
  void DoConnect() override {
    SQLHANDLE environment = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
      throw EDatabaseError("Unable to allocate an ODBC environment");
    TODBCHandle env(environment, THandleFree{SQL_HANDLE_ENV});
    // The version must be set before a connection handle is allocated from the environment; the
    // driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHANDLE connection = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection), SQL_HANDLE_ENV, environment,
          "Unable to allocate an ODBC connection");
    // Declared after env, so a failed connect frees the connection handle before the environment
    // it belongs to. The members are not touched until the connect has succeeded.
    TODBCHandle dbc(connection, THandleFree{SQL_HANDLE_DBC});
    // Database holds the connection string itself. With DSN=Main, user sa and password a;b the
    // result is DSN=Main;UID=sa;PWD={a;b}. A UID or PWD already in the string wins over the
    // separate parameters.
    std::string connectionString = Params().Database;
    if (!Params().UserName.empty() && !ContainsKey(connectionString, "UID"))
      connectionString += ";UID=" + ConnectionValue(Params().UserName);
    if (!Params().Password.empty() && !ContainsKey(connectionString, "PWD"))
      connectionString += ";PWD=" + BracedValue(Params().Password);
    // With SQL_DRIVER_NOPROMPT a driver that lacks some detail fails the connect instead of
    // opening a dialog.
    SQLRETURN rc = SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR*>(connectionString.data()),
                                    static_cast<SQLSMALLINT>(connectionString.size()), nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT);
    Check(rc, SQL_HANDLE_DBC, connection, "Unable to connect");
    // The handles must be in the members before the lines below, because Info and DriverIsUnicode
    // read through FConnection.
    FEnvironment = std::move(env);
    FConnection = std::move(dbc);
    FUnicode = DriverIsUnicode();
    FSQLiteServer = StartsText("SQLite", Info(SQL_DBMS_NAME));
    FQuoteChar = Info(SQL_IDENTIFIER_QUOTE_CHAR);
    FPatternEscape = Info(SQL_SEARCH_PATTERN_ESCAPE);
  }

  // A catalogue name as a search pattern that matches only itself.
  std::string EscapePattern(const std::string& name) const {
    // Without an escape character the name goes out unchanged and may match others;
    // DescribeRelation drops those rows by comparing names.
    if (FPatternEscape.empty()) return name;
    std::string result;
    for (char c : name) {
      if (c == '_' || c == '%' || FPatternEscape == std::string(1, c)) result += FPatternEscape;
      result += c;
    }
    return result;
  }

  void DoDisconnect() noexcept override {
    // Cleared first, so that a Cancel arriving later does not find a handle that is about to be
    // freed.
    FCancelTarget.Set(nullptr);
    if (FConnection) {
      // ODBC refuses to disconnect while a transaction is open, so it is rolled back first. Return
      // codes are ignored, as this function may not throw.
      if (InTransaction()) SQLEndTran(SQL_HANDLE_DBC, FConnection.get(), SQL_ROLLBACK);
      SQLDisconnect(FConnection.get());
    }
    // The connection goes before the environment, which cannot be freed while a connection is
    // still allocated on it.
    FConnection.reset();
    FEnvironment.reset();
  }

  void DoStartTransaction() override {
    // ODBC has no call that begins a transaction. With autocommit off, the next statement opens
    // one, and it lasts until SQLEndTran.
    Check(SQLSetConnectAttr(FConnection.get(), SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, FConnection.get(), "Unable to start a transaction");
  }

  // Servers reached through ODBC get a plain transaction, which the caller of
  // a read-only transaction always rolls back: the driver manager offers no
  // read-only transaction (PostgreSQL's driver runs "SET TRANSACTION READ
  // ONLY" outside the transaction it opens next, so it has no effect).
  void DoStartReadOnlyTransaction() override { DoStartTransaction(); }

  void DoCommit(bool retaining) override { EndTransaction(SQL_COMMIT, retaining); }
  void DoRollback() override { EndTransaction(SQL_ROLLBACK, false); }

  int64_t DoExecSQL(const std::string& sql) override {
    TODBCStatement statement(*this, sql, false);
    return statement.Execute();
  }

  std::unique_ptr<TDBStatementBase> DoPrepare(const std::string& sql, bool paramCheck) override {
    return std::make_unique<TODBCStatement>(*this, sql, paramCheck);
  }

private:
  static bool ContainsKey(const std::string& connectionString, const char* key) {
    // The key counts only at the start of an item and when followed by an equals sign, with blanks
    // allowed before it. For UID, the string DSN=x;uid = sa matches, while GUID=1 fails on the
    // letter before it and UIDX=1 on the letter after it. The key must be given in upper case.
    std::string upper = UpperCase(connectionString);
    std::string wanted = key;
    for (std::size_t pos = upper.find(wanted); pos != std::string::npos; pos = upper.find(wanted, pos + 1)) {
      bool startsItem = pos == 0 || upper[pos - 1] == ';' || upper[pos - 1] == ' ';
      std::size_t next = upper.find_first_not_of(' ', pos + wanted.size());
      if (startsItem && next != std::string::npos && upper[next] == '=') return true;
    }
    return false;
  }

  // A retaining commit leaves autocommit off, so the next statement opens a following transaction
  // by itself. Otherwise the connection returns to autocommit, where each statement is committed
  // on its own.
  void EndTransaction(SQLSMALLINT completion, bool retaining) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, FConnection.get(), completion);
    if (!retaining)
      SQLSetConnectAttr(FConnection.get(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    Check(rc, SQL_HANDLE_DBC, FConnection.get(), "Unable to end the transaction", FSQLiteServer);
  }

  // Whether the driver library has the wide entry points; the driver manager
  // converts wide text for narrow drivers through the process locale, which
  // loses characters, so narrow drivers get UTF-8 through the narrow calls.
  bool DriverIsUnicode() {
    std::string library = Info(SQL_DRIVER_NAME);
    if (library.empty()) return true;
    // RTLD_NOLOAD only finds a library already in the process, which the driver is once the
    // connection stands. A library that is not found under the reported name counts as Unicode.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return true;
    bool wide = dlsym(handle, "SQLDriverConnectW") != nullptr;
    // Drops only the reference taken by dlopen above; the driver manager's own reference keeps the
    // driver loaded.
    dlclose(handle);
    return wide;
  }

  // For items whose value is a string. An item the driver does not supply reads as empty, and a
  // longer value is cut to 511 bytes, since the reported length is the full one.
  std::string Info(SQLUSMALLINT item) {
    char buffer[512] = {0};
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfo(FConnection.get(), item, buffer, sizeof buffer, &length))) return {};
    return std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
  }

  // Reads one column of the current row of a catalogue result. A null and a failed read both give
  // an empty string, so callers cannot tell them from an empty value.
  static std::string Text(SQLHSTMT statement, SQLUSMALLINT column) {
    char buffer[1024];
    SQLLEN indicator = 0;
    if (!Succeeded(SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator)) ||
        indicator == SQL_NULL_DATA)
      return {};
    // The indicator holds the full length even when the value was cut, hence the cap at 1023
    // bytes. A negative SQL_NO_TOTAL turns into a huge unsigned number and is capped in the same
    // way.
    return std::string(buffer, std::min<std::size_t>(indicator, sizeof buffer - 1));
  }

  static std::vector<std::string> Column(SQLHSTMT statement, SQLUSMALLINT column) {
    std::vector<std::string> result;
    while (Succeeded(SQLFetch(statement)))
      result.push_back(Text(statement, column));
    return result;
  }

  // The names come without their schema, so a table present in two schemas is listed twice.
  // Sorting is by byte value, which puts upper-case letters before lower-case ones.
  std::vector<std::string> Tables(const char* type) {
    CheckConnected();
    TODBCHandle statement = NewStatement();
    SQLRETURN rc = SQLTables(statement.get(), nullptr, 0, nullptr, 0, nullptr, 0,
                             reinterpret_cast<SQLCHAR*>(const_cast<char*>(type)), SQL_NTS);
    Check(rc, SQL_HANDLE_STMT, statement.get(), "SQLTables failed");
    std::vector<std::string> result = Column(statement.get(), 3);
    std::sort(result.begin(), result.end());
    return result;
  }

  // Declared before FConnection so that it is destroyed after it, the order ODBC requires.
  TODBCHandle FEnvironment{nullptr, THandleFree{SQL_HANDLE_ENV}};
  TODBCHandle FConnection{nullptr, THandleFree{SQL_HANDLE_DBC}};
  bool FUnicode = false;
  bool FSQLiteServer = false;
  std::string FQuoteChar;
  std::string FPatternEscape;
  // The statement whose call is running.
  TCancelTarget<SQLHSTMT> FCancelTarget;
};

TODBCStatement::TODBCStatement(TODBCConnection& connection, const std::string& sql, bool paramCheck)
    : TDBStatementBase(connection, sql, paramCheck), FODBCConnection(connection) {
  // Under the metadata guard a text goes to the server as it is only when it
  // is one statement of data; any other is asked about as the change it
  // makes, which only the program's own table statements can name.
  if (connection.MetadataGuarded() && TextMayChangeMetadata(FEngineSQL))
    connection.CheckMetadataChange(DescribeSchemaChange(FEngineSQL));
  // Nothing goes to the driver before the check above has returned. If a later step of the
  // constructor throws, the destructor does not run, but this member still frees the handle.
  FStatement = connection.NewStatement();
  SQLHSTMT statement = FStatement.get();
  Check(connection.PrepareOn(statement, FEngineSQL), SQL_HANDLE_STMT, statement,
        "Unable to prepare the statement", connection.SQLiteServer());
  SQLSMALLINT columns = 0;
  // A statement without a result set reports zero columns, so the loop is skipped and FFieldDefs
  // stays empty, which DoFetch takes as nothing to read.
  Check(SQLNumResultCols(statement, &columns), SQL_HANDLE_STMT, statement,
        "Unable to describe the statement");
  for (SQLUSMALLINT i = 1; i <= columns; ++i) {
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    TFieldDef def;
    if (connection.Unicode()) {
      SQLWCHAR name[256];
      Check(SQLDescribeColW(statement, i, name, 256, &nameLength, &sqlType, &size, &digits, &nullable),
            SQL_HANDLE_STMT, statement, "Unable to describe a column");
      // The driver returns the full length of the name in characters even if it was cut, so it is
      // capped at the 255 that fit before the terminator.
      def.Name =
          UTF16ToUTF8(std::u16string_view(reinterpret_cast<char16_t*>(name), std::min<int>(nameLength, 255)));
    } else {
      SQLCHAR name[512];
      Check(SQLDescribeCol(statement, i, name, sizeof name, &nameLength, &sqlType, &size, &digits, &nullable),
            SQL_HANDLE_STMT, statement, "Unable to describe a column");
      def.Name.assign(reinterpret_cast<char*>(name), std::min<int>(nameLength, sizeof name - 1));
    }
    def.DataType = TypeOf(sqlType);
    // Unknown nullability counts as nullable, so a field is required only when the driver is
    // certain.
    def.Required = nullable == SQL_NO_NULLS;
    switch (def.DataType) {
    case ftString:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      def.Size = static_cast<int>(size);
      break;
    case ftBCD:
      def.Precision = static_cast<int>(size);
      def.Scale = digits;
      break;
    default:
      break;
    }
    // Only a definite read-only answer marks the field. If the driver does not know or the query
    // fails, the field is not marked read-only on that account.
    SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
    if (Succeeded(SQLColAttribute(statement, i, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)))
      def.ReadOnly = updatable == SQL_ATTR_READONLY;
    FSQLTypes.push_back(sqlType);
    FFieldDefs.push_back(std::move(def));
  }
  // A join can return two columns of the same name, such as the ID of both tables, so names are
  // made distinct once all columns are known.
  MakeFieldNamesUnique(FFieldDefs);
  // A text may carry bare question marks instead of parameters the base class has found. The
  // driver's count then sizes the value list, so A = ? and B = ? give two values, both null until
  // they are set.
  if (ParamCount() == 0) {
    SQLSMALLINT markers = 0;
    if (Succeeded(SQLNumParams(statement, &markers)) && markers > 0)
      FParamValues.assign(markers, Variant::Null());
  }
}

// Marks the statement as the one to cancel for just the span of the call. The ODBC functions
// report failure by return code rather than by exception, so the mark is always removed again, and
// the caller checks the code afterwards.
SQLRETURN TODBCStatement::Run(SQLRETURN (*call)(SQLHSTMT)) {
  FODBCConnection.SetRunning(FStatement.get());
  SQLRETURN rc = call(FStatement.get());
  FODBCConnection.SetRunning(nullptr);
  return rc;
}

void TODBCStatement::BindParams() {
  SQLHSTMT statement = FStatement.get();
  // Drops the bindings of an earlier run before their buffers are replaced on the next line; the
  // driver would otherwise keep pointers to freed memory.
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
  FBuffers.assign(FParamValues.size(), TParamBuffer{});
  for (std::size_t i = 0; i < FParamValues.size(); ++i) {
    const Variant& value = FParamValues[i];
    TParamBuffer& buffer = FBuffers[i];
    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
    SQLULEN size = 1;
    // Copies the value, because the sources are locals of this loop while the driver reads the
    // data only at SQLExecute.
    auto store = [&buffer](const void* data, std::size_t length) {
      buffer.Data.resize(length);
      if (length) std::memcpy(buffer.Data.data(), data, length);
      buffer.Indicator = static_cast<SQLLEN>(length);
    };
    switch (value.Kind()) {
    case TVarKind::Empty:
    case TVarKind::Null:
      // ODBC wants a type even for a null, so it is bound as a one-character varchar whose
      // indicator marks it null.
      buffer.Data.assign(1, '\0');
      buffer.Indicator = SQL_NULL_DATA;
      break;
    case TVarKind::Boolean: {
      unsigned char bit = value.AsBoolean() ? 1 : 0;
      store(&bit, 1);
      cType = SQL_C_BIT, sqlType = SQL_BIT;
      break;
    }
    case TVarKind::Integer: {
      int64_t number = value.AsInteger();
      store(&number, sizeof number);
      // 19 is the number of digits in the largest 64-bit integer.
      cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, size = 19;
      break;
    }
    case TVarKind::Float: {
      double number = value.AsFloat();
      store(&number, sizeof number);
      cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, size = 15;
      break;
    }
    case TVarKind::Currency: {
      int64_t scaled = value.AsCurrency().Scaled;
      // The magnitude is taken in unsigned arithmetic, as the smallest 64-bit value has no
      // positive counterpart. The sign is printed separately, because -5 divides to a whole part
      // of 0 and would lose it: it becomes -0.0005. Sent as decimal text, the amount stays exact.
      uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
      char text[32];
      std::snprintf(text, sizeof text, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / 10000),
                    static_cast<unsigned long long>(magnitude % 10000));
      store(text, std::strlen(text));
      cType = SQL_C_CHAR, sqlType = SQL_DECIMAL, size = 19, digits = 4;
      break;
    }
    case TVarKind::DateTime: {
      TDateTime date = value.AsDateTime();
      int year, month, day, hour, min, sec, msec;
      DecodeDate(date, year, month, day);
      DecodeTime(date, hour, min, sec, msec);
      // A value at exactly midnight goes as a plain date, anything else as a timestamp; one
      // millisecond past midnight is enough to switch the type.
      if (hour == 0 && min == 0 && sec == 0 && msec == 0) {
        SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                          static_cast<SQLUSMALLINT>(day)};
        store(&d, sizeof d);
        cType = SQL_C_TYPE_DATE, sqlType = SQL_TYPE_DATE, size = 10;
      } else {
        // The fraction of an ODBC timestamp is in nanoseconds, so 250 ms become 250000000.
        SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(year),           static_cast<SQLUSMALLINT>(month),
                               static_cast<SQLUSMALLINT>(day),           static_cast<SQLUSMALLINT>(hour),
                               static_cast<SQLUSMALLINT>(min),           static_cast<SQLUSMALLINT>(sec),
                               static_cast<SQLUINTEGER>(msec) * 1000000u};
        store(&t, sizeof t);
        // 23 is the length of a timestamp written with three decimals, yyyy-mm-dd hh:mm:ss.fff.
        cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, size = 23, digits = 3;
      }
      break;
    }
    case TVarKind::String: {
      std::string_view text = value.StringView();
      // The indicator set by store counts bytes, while size counts UTF-16 units in the wide
      // branch. A single é has indicator 2 and size 1 there, but 2 for both in the narrow branch.
      // A wide text of 4001 units is the first to be declared as a long type.
      if (FODBCConnection.Unicode()) {
        std::u16string wide = UTF8ToUTF16(text);
        store(wide.data(), wide.size() * sizeof(char16_t));
        cType = SQL_C_WCHAR, sqlType = wide.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        size = std::max<SQLULEN>(wide.size(), 1);
      } else {
        store(text.data(), text.size());
        cType = SQL_C_CHAR, sqlType = text.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
        size = std::max<SQLULEN>(text.size(), 1);
      }
      break;
    }
    case TVarKind::Bytes: {
      std::string_view bytes = value.StringView();
      store(bytes.data(), bytes.size());
      cType = SQL_C_BINARY, sqlType = bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      size = std::max<SQLULEN>(bytes.size(), 1);
      break;
    }
    case TVarKind::Array:
      throw EDatabaseError("An array cannot be a parameter value");
    }
    // An empty text or byte string still needs a buffer to point at. Its indicator stays 0, so it
    // arrives as an empty value and not as a null.
    if (buffer.Data.empty()) buffer.Data.assign(1, '\0');
    SQLRETURN rc = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, cType,
                                    sqlType, size, digits, buffer.Data.data(),
                                    static_cast<SQLLEN>(buffer.Data.size()), &buffer.Indicator);
    Check(rc, SQL_HANDLE_STMT, statement, "Unable to bind a parameter");
  }
}

int64_t TODBCStatement::DoExecute() {
  BindParams();
  SQLRETURN rc = Run(SQLExecute);
  // ODBC 3 reports SQL_NO_DATA when an update or delete matched no row, which is a normal outcome.
  if (rc == SQL_NO_DATA) return 0;
  Check(rc, SQL_HANDLE_STMT, FStatement.get(), "Unable to run the statement", FODBCConnection.SQLiteServer());
  // Stays -1 when the driver cannot tell how many rows were affected.
  SQLLEN rows = -1;
  SQLRowCount(FStatement.get(), &rows);
  // Discards any result set the statement produced, so the same prepared handle can be executed
  // again.
  SQLFreeStmt(FStatement.get(), SQL_CLOSE);
  return rows;
}

void TODBCStatement::DoOpen() {
  BindParams();
  SQLRETURN rc = Run(SQLExecute);
  if (rc != SQL_NO_DATA)
    Check(rc, SQL_HANDLE_STMT, FStatement.get(), "Unable to run the statement",
          FODBCConnection.SQLiteServer());
  FCursorOpen = rc != SQL_NO_DATA;
}

bool TODBCStatement::DoFetch() {
  // Fetching on a statement without a result set would be an error in ODBC, so it is answered here
  // as having no rows.
  if (!FCursorOpen || FFieldDefs.empty()) return false;
  SQLRETURN rc = Run(SQLFetch);
  if (rc == SQL_NO_DATA) return false;
  Check(rc, SQL_HANDLE_STMT, FStatement.get(), "Unable to fetch", FODBCConnection.SQLiteServer());
  const int count = static_cast<int>(FSQLTypes.size());
  // Columns are read in ascending order, which many drivers demand of SQLGetData. Calculated
  // fields have no value of their own to read and are passed over.
  for (int i = 0; i < count; ++i)
    if (!FFieldDefs[i].Calculated) FRow[i] = ReadColumn(i);
  return true;
}

std::string TODBCStatement::ReadLong(int index, SQLSMALLINT cType, bool& isNull) {
  std::string result;
  char buffer[8192];
  isNull = false;
  // The driver ends each piece of character data with a terminator inside the buffer: one byte for
  // narrow text, two for wide text, none for binary data. These bytes must not get into the
  // result.
  const std::size_t terminator = cType == SQL_C_CHAR ? 1 : (cType == SQL_C_WCHAR ? 2 : 0);
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(FStatement.get(), static_cast<SQLUSMALLINT>(index + 1), cType, buffer,
                              sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, FStatement.get(), "Unable to read a column");
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      return {};
    }
    std::size_t available = sizeof buffer - terminator;
    // The indicator gives the bytes that were left before this call. A narrow text of 20000 bytes
    // reports 20000, then 11809, then 3618: the first two calls each add 8191 bytes, and the third
    // fits and ends the loop.
    if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= available) {
      result.append(buffer, indicator);
      break;
    }
    result.append(buffer, available);
    if (rc == SQL_SUCCESS) break;
  }
  return result;
}

Variant TODBCStatement::ReadColumn(int index) {
  SQLHSTMT statement = FStatement.get();
  const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(index + 1);
  const TFieldDef& def = FFieldDefs[index];
  SQLLEN indicator = 0;
  // Reads a fixed-size value straight into the caller's variable and returns false for a null, in
  // which case the variable keeps its initial value.
  auto fixed = [&](SQLSMALLINT cType, void* target, SQLLEN size) {
    Check(SQLGetData(statement, column, cType, target, size, &indicator), SQL_HANDLE_STMT, statement,
          "Unable to read a column");
    return indicator != SQL_NULL_DATA;
  };
  switch (def.DataType) {
  // All integer widths are fetched as 64 bits and converted by the driver, so one path serves them
  // all.
  case ftSmallint:
  case ftInteger:
  case ftLargeint: {
    SQLBIGINT value = 0;
    return fixed(SQL_C_SBIGINT, &value, sizeof value) ? Variant(static_cast<long long>(value))
                                                      : Variant::Null();
  }
  case ftFloat: {
    double value = 0;
    return fixed(SQL_C_DOUBLE, &value, sizeof value) ? Variant(value) : Variant::Null();
  }
  case ftBoolean: {
    unsigned char value = 0;
    return fixed(SQL_C_BIT, &value, sizeof value) ? Variant(value != 0) : Variant::Null();
  }
  case ftDate: {
    SQL_DATE_STRUCT value{};
    if (!fixed(SQL_C_TYPE_DATE, &value, sizeof value)) return Variant::Null();
    return Variant(EncodeDate(value.year, value.month, value.day));
  }
  case ftTime: {
    SQL_TIME_STRUCT value{};
    if (!fixed(SQL_C_TYPE_TIME, &value, sizeof value)) return Variant::Null();
    return Variant(EncodeTime(value.hour, value.minute, value.second, 0));
  }
  case ftDateTime: {
    SQL_TIMESTAMP_STRUCT value{};
    if (!fixed(SQL_C_TYPE_TIMESTAMP, &value, sizeof value)) return Variant::Null();
    // Nanoseconds are cut to whole milliseconds, so a fraction of 999999999 becomes 999 and never
    // carries into the next second.
    return Variant(ComposeDateTime(
        EncodeDate(value.year, value.month, value.day),
        EncodeTime(value.hour, value.minute, value.second, static_cast<int>(value.fraction / 1000000u))));
  }
  // Decimals are read as text, so no digits are lost before DecimalValue picks currency or float
  // by the column's scale.
  case ftBCD: {
    bool isNull;
    std::string text = ReadLong(index, SQL_C_CHAR, isNull);
    return isNull ? Variant::Null() : DecimalValue(text, def.Scale);
  }
  case ftBytes:
  case ftVarBytes:
  case ftBlob: {
    bool isNull;
    std::string bytes = ReadLong(index, SQL_C_BINARY, isNull);
    return isNull ? Variant::Null() : Variant::FromBytes(bytes);
  }
  // Strings, memos, GUIDs and types unknown to TypeOf are all read as text, converted by the
  // driver where needed.
  default: {
    bool isNull;
    if (FODBCConnection.Unicode()) {
      std::string raw = ReadLong(index, SQL_C_WCHAR, isNull);
      if (isNull) return Variant::Null();
      // ReadLong returns raw bytes, so half their count is the number of UTF-16 units.
      return Variant(
          UTF16ToUTF8(std::u16string_view(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2)));
    }
    std::string text = ReadLong(index, SQL_C_CHAR, isNull);
    return isNull ? Variant::Null() : Variant(std::move(text));
  }
  }
}

void TODBCStatement::DoClose() noexcept {
  // Throws away unread rows but keeps the prepared statement for another run. Closing a handle
  // with no open cursor has no effect.
  if (FStatement) SQLFreeStmt(FStatement.get(), SQL_CLOSE);
  FCursorOpen = false;
}

void TODBCStatement::DoRelease() noexcept {
  // Frees the prepared statement itself, after which the object cannot run again. A second call
  // finds the pointer empty and does nothing.
  FStatement.reset();
}

} // namespace

std::unique_ptr<TDBConnection> CreateODBCConnection() {
  // No ODBC call is made yet: the environment and connection handles are allocated in DoConnect.
  return std::make_unique<TODBCConnection>();
}
