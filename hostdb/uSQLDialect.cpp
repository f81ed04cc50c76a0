/*
 * Turns dates into SQL literals by handing the stored kind number to the shared date-literal
 * routines.
 */
#include "hostdb/uSQLDialect.h"

#include "foundation/ksParseData.h"

std::string TSQLDialect::DateLiteral(TDateTime date) const {
  return DateToSQLLiteral(FIntDBType, date);
}

std::string TSQLDialect::DateTimeLiteral(TDateTime dateTime) const {
  return DateTimeToSQLLiteral(FIntDBType, dateTime);
}
