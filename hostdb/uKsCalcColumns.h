#pragma once
// What the statement object changes in the SQL it sends:
// - calculated-field columns: the "$" calls of a select list are taken out
//   and replaced by placeholder columns that the function list fills per row,
//   and an INSERT INTO ... SELECT with such columns is run row by row, since
//   the database cannot compute them;
// - dialect rewrites for hosts reached through ADO or the remote data
//   service: upper case outside quotes, and for SQL Server kinds "+" for the
//   InterBase "||" and SUBSTRING(x, a, b) for SUBSTRING(x FROM a FOR b).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostdb/uSQLDialect.h"

class TKsQuery;

// The lines joined with CR LF and upper-cased outside quotes; for SQL Server
// also "||" as "+" (outside quoted texts and comments) and the SUBSTRING rewrite.
std::string ConvertSQLForServer(const std::vector<std::string>& lines, const TSQLDialect& dialect);
// Each "SUBSTRING(" piece, up to its first ")", gets its first " FROM " and
// then its first " FOR " written " , ". The text after a converted call is
// trimmed and the final remainder follows after one blank.
std::string ConvertSubstringSyntax(const std::string& text);
// Every "||" outside quoted texts and comments written "+".
std::string ReplaceConcatOperator(const std::string& text);

// Splits "INSERT INTO ... SELECT ..." (CR LF read as blanks, upper-cased
// outside quotes) before the first " SELECT ". False, with nothing changed,
// for a text that does not begin with "INSERT INTO "; raises "Invalid insert
// into clause" when there is no " SELECT ".
bool SplitInsertSelect(const std::vector<std::string>& lines, std::string& insertClause,
                       std::string& selectSQL);
// The lines of the row insert: the insert clause, "VALUES (" and one
// parameter ":Param<i>" per column of the select.
std::vector<std::string> InsertValuesSQL(const std::string& insertClause, int columnCount);
// Runs the query's insert-select: the select is read with its calculated
// fields and each row is inserted through a prepared insert. Raises "Unable
// to run this query with calculated fields" for SQL that is no insert-select.
void RunInsertSelectWithCalcFields(TKsQuery& query);

// Preprocessing of a statement: the "$" calls of the select list (the text
// between the first " SELECT " and the next " FROM "), in order. A call
// without brackets raises "Function <call> has no opening bracket" or "...
// has no closing bracket".
std::vector<std::string> SelectListFunctionCalls(const std::string& sql);
// The text with each call's every occurrence (ignoring case) replaced by
// the call's replacement, call after call in list order, exactly as one
// whole-text replace after another gives it, but in one pass over the text
// for each run of calls that can share one: a call met again (in any case)
// keeps the first one's replacement. Where an earlier replacement could
// change what a later call finds, only the calls concerned are replaced one
// after another: a call that is not one "$" and no other, or whose
// replacement holds a "$", is replaced on its own; one that is the start of
// another begins a new run; a run in which a call could go on into what
// replaces the next one is replaced call after call.
std::string ReplaceCallsInTurn(const std::string& text,
                               const std::vector<std::pair<std::string, std::string>>& calls);
// Clears the query's functions, adds one for every "$" call of the select
// list and replaces each call (ignoring case) by its placeholder column;
// returns the SQL to run.
std::string TakeOutFunctionCalls(TKsQuery& query, const std::string& sql, const std::string& authorityName,
                                 int64_t authorityId);
