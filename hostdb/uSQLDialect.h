#pragma once
// The SQL dialect of a database, read from its stored kind (IntDBType):
// 0 ODBC date escapes, 1 InterBase, 2 SQL Server, 3 US dates, 4 ISO dates,
// 5 SQL Server with British language, 6 dBase files. Code asks the named
// questions here instead of comparing the number; a host's dialect comes from
// its access object (THostAccess::Dialect).

#include <string>

#include "foundation/ksSysUtils.h"

class TSQLDialect {
public:
  // Converts from the stored number, so a kind read from a file or an INI
  // setting can be passed where a dialect is asked for.
  constexpr TSQLDialect(int intDBType) : FIntDBType(intDBType) {}

  // The plain SQL Server dialect.
  static constexpr TSQLDialect SQLServer() { return TSQLDialect(2); }

  // The stored number, for files, services and the date-literal routines.
  constexpr int IntDBType() const { return FIntDBType; }

  // Temporary tables are the engine's own (CREATE TEMP TABLE), kept under
  // their logical names for the connection's life.
  constexpr bool HasEngineTempTables() const { return FIntDBType == 0; }
  constexpr bool IsInterBase() const { return FIntDBType == 1; }
  constexpr bool IsSQLServer() const { return FIntDBType == 2 || FIntDBType == 5; }
  // The connection is set to the British language when it is made.
  constexpr bool SetsBritishLanguage() const { return FIntDBType == 5; }
  // Tables are dBase files, named with the ".DBF" extension.
  constexpr bool IsDBaseFiles() const { return FIntDBType == 6; }

  // Date and date-time literals in the dialect's form.
  std::string DateLiteral(TDateTime date) const;
  std::string DateTimeLiteral(TDateTime dateTime) const;

private:
  int FIntDBType;
};
