#pragma once
// The passes that turn a statement of the extended dialect into the SQL sent
// to its host, in the order TVexaQuery::ProcessStatementSQL runs them. Each
// pass works on the working text (lines joined by CR LF).
//
// Values that passes put into the SQL (parameter values, decrypted
// identifiers) are held in a TSQLValues store and stand in the text as
// placeholders until the last pass, so that no later pass ever reads or
// rewrites a value's text.
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"

class TQueryParameter;
class TStatement;
class TVexaQuery;

class TSQLValues {
public:
  // The placeholder that stands for sqlText in the working text.
  std::string Add(const std::string& sqlText);
  // Every placeholder in text replaced by its value.
  std::string Resolve(const std::string& text) const;
  bool Contains(const std::string& text) const;

private:
  std::vector<std::string> FItems;
};

// A failure of a pass. Token is the text of the statement that failed (empty
// when no one token did); TVexaQuery::ProcessStatementSQL adds the statement
// and where the token stands in the statement's SQL. The message is the
// pass's own.
class EPreprocessError : public Exception {
public:
  explicit EPreprocessError(const std::string& message, std::string token = "")
      : Exception(message), FToken(std::move(token)) {}
  const std::string& Token() const { return FToken; }
  // Sets the statement and finds the token in its SQL.
  void Locate(const std::string& statementName, int statementIndex, const std::string& sql);

  std::string StatementName;
  int StatementIndex = -1; // from 0
  // Character (byte) position of the token in the statement's SQL, from 1;
  // 0 when there is no token or the passes made it (a substituted value).
  int Position = 0;

private:
  std::string FToken;
};

// Where token starts in sql, ignoring case, from 1; 0 when it is not there.
int TokenPosition(const std::string& sql, const std::string& token);

// --- Helpers shared by the passes
// The working text as lines, split at CR LF only (a lone CR or LF stays in its line).
std::vector<std::string> WorkingTextLines(const std::string& text);
// Each double blank written as one blank, in one pass.
std::string ReduceDoubleBlanks(const std::string& text);
// "--" comments outside quoted texts removed up to the end of their line.
std::string RemoveLineComments(const std::string& text);
// Line comments removed, CR LF read as blanks and double blanks reduced.
std::string FlattenSQL(const std::string& text);
// Is the token at the end of upperText part of a select list, so that its
// value goes in without a comparator?
bool IsInSelectList(const std::string& upperText);

// --- The passes, in order
std::string InitialWorkingText(const std::string& sql);
// "/*" ... "*/" removed anywhere, quotes not respected.
std::string RemoveComments(const std::string& text);
void ParseCreateTempTable(TVexaQuery& query, TStatement& statement, const std::string& text);
void ParseCreatePopulation(TVexaQuery& query, TStatement& statement, const std::string& text);
void ParseUsePopulation(TVexaQuery& query, TStatement& statement, const std::string& text);
void ParseCreateIndex(TVexaQuery& query, TStatement& statement, std::string& text);
void ParseIntoVariables(TVexaQuery& query, TStatement& statement, std::string& text);
// The right to alter metadata. A user without it sends a host data
// statements only: SELECT (with or without WITH, making no table by INTO),
// INSERT, UPDATE and DELETE (with or without WITH, of tables that are not the
// engine's catalogue), ";" between them. Every other statement (CREATE,
// RECREATE, ALTER, DROP, GRANT, REVOKE, VACUUM, ATTACH, DETACH, REINDEX,
// PRAGMA, procedures, blocks, SQL built at run time, ...) is refused with
// "You do not have permission to alter metadata" before it is sent. The text
// is read as each host reads it (quotes, comments, every blank, Unicode
// spaces included, separating words), and words that begin such a statement
// are refused wherever they stand, since SQL Server needs no ";" between
// statements.
//
// The word that refuses the text to a user without the right; empty when
// it is data statements only.
std::string MetadataRefusal(const std::string& text);
bool AltersMetadata(const std::string& text);
// Raises when the user may not alter metadata and the text AltersMetadata.
void CheckMetadataRight(const std::string& text);
// The statement the program makes from a temporary table's, population's or
// index's column list: unless the user may alter metadata it must be one
// CREATE TABLE or CREATE INDEX and nothing more.
void CheckProgramDDL(const std::string& text);
// The check of a statement's processed text by its kind: what the run sends
// to a host must pass CheckMetadataRight, the program's own index statement
// CheckProgramDDL; the directives whose text is not sent pass.
void CheckStatementRight(const TStatement& statement, const std::string& text);
// The text as the statement's kind is read from it before its values go in:
// each of the program's own $ tokens (the query's variables, also in its
// expansions, and the session's system values) stands as one plain word, as
// its value will, and is never read as a host's quoted text ($tag$ ... $tag$
// on PostgreSQL), which would hide the statement's own words. A variable
// whose name holds a quote, a bracket, a comment's mark or "$" stays as
// written. The text after the values went in is checked as it is sent.
std::string ProgramTokensAsWords(TVexaQuery& query, const std::string& text);
// At most 31 $EXPAND_OR clauses, then $EXPAND_BINARY clauses until the
// shared count passes 30.
void ExpandClauses(TVexaQuery& query, std::string& text);
void ReplaceParameterTokens(TVexaQuery& query, int dbType, std::string& text, TSQLValues& values);
// Each value token of the session (Today, the organisation, ...) becomes a value.
void ReplaceSystemValues(TVexaQuery& query, int dbType, std::string& text, TSQLValues& values);
// Quoted texts that are dates become date literals of the database kind.
// Statement text closes a literal at the next quote; the SQL of a value
// reads a doubled quote as part of its literal.
std::string ConvertQuotedDates(const std::string& text, int dbType, bool doubledQuotes = false);
void ReplaceInsertIntoTable(TVexaQuery& query, std::string& text);
void ReplaceFromClauseTables(TVexaQuery& query, std::string& text);
void TakeOutCalculatedFields(TVexaQuery& query, TStatement& statement, std::string& text,
                             const TSQLValues& values);
void DecryptIdentifiers(TVexaQuery& query, std::string& text, TSQLValues& values);
void ReplacePopulationNames(TVexaQuery& query, std::string& text);
void ReplaceTempTableNames(TVexaQuery& query, std::string& text);

// LOAD DATA statements: table, fields and rows onto the statement; the
// metadata check applies to the rows as to any statement.
void ParseLoadData(TVexaQuery& query, TStatement& statement);
