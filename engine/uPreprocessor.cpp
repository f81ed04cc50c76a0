#include "engine/uPreprocessor.h"

#include "engine/uPopulations.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSQLTokens.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksDataSetParser.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "hostdb/uTempTables.h"
#include "platform/crypto/ksCiphers.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

namespace {

const std::string CRLF = "\r\n";
// Private-use characters: never part of SQL and untouched by case folding,
// trimming and the word splitting of the passes.
const std::string ValueOpen = "\xEE\x80\x80";
const std::string ValueClose = "\xEE\x80\x81";
// The host-system code that selects the program database as a statement's host.
const std::string ProgramDataBaseCode = "999KSQUORIN";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string CRLFToBlanks(const std::string& text) {
  return StringReplace(text, CRLF, " ", rfReplaceAll);
}

std::string ReplaceIgnoringCase(const std::string& text, const std::string& oldText,
                                const std::string& newText) {
  return StringReplace(text, oldText, newText, rfReplaceAll | rfIgnoreCase);
}

// Rest of text after the first occurrence of "(" with a trailing ")" removed.
std::string BracketContent(const std::string& text) {
  return RemoveSuffix(")", Trim(TextAfter(text, '(')));
}

} // namespace

// --- Values held apart from the text

int TokenPosition(const std::string& sql, const std::string& token) {
  if (token.empty()) return 0;
  const std::string up = UpperCase(sql);
  const std::string wanted = UpperCase(token);
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  // A token that begins or ends with a word character stands as a whole word
  // ("DROP" is not the start of "DROPPED"); else the first place it occurs.
  std::size_t first = std::string::npos;
  for (std::size_t at = up.find(wanted); at != std::string::npos; at = up.find(wanted, at + 1)) {
    if (first == std::string::npos) first = at;
    const std::size_t end = at + wanted.size();
    const bool startsWord = word(wanted.front()) && at > 0 && word(up[at - 1]);
    const bool endsWord = word(wanted.back()) && end < up.size() && word(up[end]);
    if (!startsWord && !endsWord) return static_cast<int>(at + 1);
  }
  return first == std::string::npos ? 0 : static_cast<int>(first + 1);
}

void EPreprocessError::Locate(const std::string& statementName, int statementIndex, const std::string& sql) {
  StatementName = statementName;
  StatementIndex = statementIndex;
  Position = TokenPosition(sql, FToken);
}

std::string TSQLValues::Add(const std::string& sqlText) {
  FItems.push_back(sqlText);
  return ValueOpen + IntToStr(static_cast<int64_t>(FItems.size() - 1)) + ValueClose;
}

std::string TSQLValues::Resolve(const std::string& text) const {
  std::string result;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(ValueOpen, from);
    if (open == std::string::npos) break;
    const std::size_t close = text.find(ValueClose, open);
    if (close == std::string::npos) break;
    const std::string number = text.substr(open + ValueOpen.size(), close - open - ValueOpen.size());
    int64_t index = -1;
    result += text.substr(from, open - from);
    if (TryStrToInt(number, index) && index >= 0 && index < static_cast<int64_t>(FItems.size()))
      result += FItems[static_cast<std::size_t>(index)];
    else
      result += text.substr(open, close + ValueClose.size() - open);
    from = close + ValueClose.size();
  }
  return result + text.substr(from);
}

bool TSQLValues::Contains(const std::string& text) const {
  return Has(text, ValueOpen);
}

// --- Helpers

std::vector<std::string> WorkingTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(CRLF, from);
    if (at == std::string::npos) break;
    lines.push_back(text.substr(from, at - from));
    from = at + CRLF.size();
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string ReduceDoubleBlanks(const std::string& text) {
  return StringReplace(text, "  ", " ", rfReplaceAll);
}

std::string RemoveLineComments(const std::string& text) {
  std::string result;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\r' && text[i] != '\n')
        ++i;
      if (i < text.size()) result += text[i];
      continue;
    }
    result += c;
  }
  return result;
}

std::string FlattenSQL(const std::string& text) {
  return ReduceDoubleBlanks(CRLFToBlanks(RemoveLineComments(text)));
}

namespace {

// Whether a token stands in a select list, from the last places (1-based, 0
// for none) of SELECT, WHERE, JOIN, SET, HAVING, INSERT and ")" before it.
bool SelectListByLastPlaces(std::size_t s, std::size_t w, std::size_t j, std::size_t t, std::size_t h,
                            std::size_t i, std::size_t p) {
  if (j > 0 && w < j) w = j;
  bool result = w < s;
  if (t > 0) result = s > t && s >= w;
  if (h > 0) result = s > h && s >= w;
  if (s < p) result = false;
  if (i > 0 && s < i) result = true;
  return result;
}

} // namespace

bool IsInSelectList(const std::string& upperText) {
  const std::string& up = upperText;
  if (!Has(up, "WHERE ") && !Has(up, "JOIN ") && !Has(up, "UPDATE ") && !Has(up, "HAVING ")) return true;
  const std::size_t s = LastPos("SELECT ", up);
  const std::size_t w = LastPos("WHERE ", up);
  const std::size_t j = LastPos("JOIN ", up);
  const std::size_t t = LastPos("SET ", up);
  const std::size_t h = LastPos("HAVING ", up);
  const std::size_t i = LastPos("INSERT ", up);
  const std::size_t p = LastPos(")", up);
  return SelectListByLastPlaces(s, w, j, t, h, i, p);
}

// --- Passes 4 and 5: the working text without comments

std::string InitialWorkingText(const std::string& sql) {
  return Trim(ReduceDoubleBlanks(sql));
}

std::string RemoveComments(const std::string& text) {
  std::string result;
  bool inComment = false;
  for (std::size_t i = 0; i < text.size();) {
    if (!inComment && text.compare(i, 2, "/*") == 0) {
      inComment = true;
      i += 2;
    } else if (text.compare(i, 2, "*/") == 0) {
      inComment = false;
      i += 2;
    } else {
      if (!inComment) result += text[i];
      ++i;
    }
  }
  if (result.compare(0, 2, CRLF) == 0) result.erase(0, 2);
  return result;
}

// --- Passes 6 to 10: directives

void ParseCreateTempTable(TVexaQuery& query, TStatement& statement, const std::string& text) {
  const std::string copy = CRLFToBlanks(text);
  if (!Has(UpperCase(copy), "CREATE TEMP TABLE ")) return;
  const std::string rest = Copy(copy, 19, static_cast<std::ptrdiff_t>(copy.size()));
  if (!Has(rest, "("))
    throw EPreprocessError("Missing opening bracket in temporary table create statement", Trim(rest));
  if (!Has(rest, ")"))
    throw EPreprocessError("Missing closing bracket in temporary table create statement", "(");
  const std::string name = Trim(TextBefore(rest, '('));
  // The name is written into SQL as it stands, on some hosts as the table's own name.
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\'' || name[i] == '"' || name[i] == '`' || SQLBlankLength(name, i) > 0)
      throw EPreprocessError("A temporary table name cannot hold a quote or a blank", name);
  const std::string fields = BracketContent(rest);
  TTempTableRefList& tables = query.GetTempTables();
  if (TTempTable* existing = tables.FindByName(name)) {
    existing->SetFieldDefs(fields);
  } else {
    statement.TempTable = std::make_unique<TTempTable>(
        name, fields, query.GetGUIDText(), statement.GetHostDataBase(), query.GetTempTableReservation());
    tables.Add(statement.TempTable.get());
  }
  if (!statement.TempTable) throw EPreprocessError("A temporary table of this name already exists", name);
  statement.TempTable->Statement = &statement;
}

void ParseCreatePopulation(TVexaQuery& query, TStatement& statement, const std::string& text) {
  const std::string copy = ReduceDoubleBlanks(CRLFToBlanks(text));
  const std::string up = UpperCase(copy);
  if (!Has(up, "CREATE POPULATION")) return;
  const std::string rest = Copy(copy, Has(up, "CREATE POPULATION FOR SESSION") ? 31 : 19,
                                static_cast<std::ptrdiff_t>(copy.size()));
  if (!Has(rest, "("))
    throw EPreprocessError("Missing opening bracket in population create statement", Trim(rest));
  if (!Has(rest, ")")) throw EPreprocessError("Missing closing bracket in population create statement", "(");
  const std::string name = Trim(TextBefore(rest, '('));
  TPopulationRefList& own = query.GetOwnPopulations();
  TPopulation* existing = own.FindByName(name);
  if (existing && existing != statement.Population.get())
    throw EPreprocessError("A population of this name already exists", name);
  if (!statement.Population) statement.Population = std::make_unique<TPopulation>();
  TPopulation& population = *statement.Population;
  population.SetPopulationName(name);
  population.Description = Copy(statement.GetDescription(), 1, 250);
  population.OwnerGUID = query.GetGUIDText();
  population.DelWithSession = Has(up, "FOR SESSION");
  population.Definition = BracketContent(rest);
  if (!existing) own.Add(&population);
  statement.SetHostByStorageName(ProgramDataBaseCode);
}

namespace {

// The message for a population that is not stored: which query must run first.
[[noreturn]] void RaisePopulationNotFound(const std::string& reference) {
  const std::string owner = TextBefore(reference, '.');
  if (!owner.empty()) {
    if (!IsGUIDString(owner)) throw EPreprocessError("'" + owner + "' is not a valid GUID value", owner);
    TPopulation probe;
    probe.OwnerGUID = UpperCase(owner);
    if (TVexaQuery* ownerQuery = probe.GetOwnerQuery())
      throw EPreprocessError("You must run the report " + ownerQuery->GetSQLName() + " in category " +
                                 ownerQuery->GetCategoryName() + " before running this report",
                             reference);
  }
  throw EPreprocessError("Population " + reference + " not found", reference);
}

} // namespace

void ParseUsePopulation(TVexaQuery& query, TStatement& statement, const std::string& text) {
  const std::string copy = ReduceDoubleBlanks(CRLFToBlanks(text));
  if (!Has(UpperCase(copy), "USE POPULATION ")) return;
  const std::string rest = Trim(Copy(copy, 16, static_cast<std::ptrdiff_t>(copy.size())));
  const std::string reference = Trim(TextBefore(rest, '('));
  TPopulation* population = query.GetStoredPopulations().LoadByReference(reference);
  if (!population) RaisePopulationNotFound(reference);
  if (!Has(rest, "("))
    throw EPreprocessError("Missing opening bracket in population use statement", reference);
  if (!Has(rest, ")")) throw EPreprocessError("Missing closing bracket in population use statement", "(");
  std::vector<std::string> arguments;
  SplitText(BracketContent(rest), ',', arguments);
  if (arguments.size() != 2)
    throw EPreprocessError("use population requires 2 arguments (dd:hh:mm, alias)",
                           "(" + BracketContent(rest));
  if (!population->SetMaxAgeText(Trim(arguments[0])))
    throw EPreprocessError("use population Check date argument badly formatted should be 'dd:hh:mm'",
                           Trim(arguments[0]));
  population->Alias = Trim(arguments[1]);
  statement.UsedPopulation = query.GetUsedPopulations().AddCopy(*population);
}

void ParseCreateIndex(TVexaQuery& query, TStatement& statement, std::string& text) {
  const std::string copy = CRLFToBlanks(text);
  if (!Has(UpperCase(copy), "CREATE INDEX ")) return;
  const std::string table = NthWord(StringReplace(copy, "(", " (", rfReplaceAll), 4);
  if (table.empty())
    throw EPreprocessError("Missing table name temporary table index create statement", "INDEX");
  if (TTempTable* tempTable = query.GetTempTables().FindByName(table)) {
    if (!Has(copy, "("))
      throw EPreprocessError("Missing opening bracket in temporary table index statement", table);
    if (!Has(copy, ")"))
      throw EPreprocessError("Missing closing bracket in temporary table index statement", "(");
    text = tempTable->AddIndex(BracketContent(copy));
    statement.MakesTempTableIndex = true;
  } else if (TPopulation* population = query.GetOwnPopulations().FindByName(table)) {
    if (!Has(copy, "("))
      throw EPreprocessError("Missing opening bracket in population index statement", table);
    if (!Has(copy, ")")) throw EPreprocessError("Missing closing bracket in population index statement", "(");
    // The index is made on the program database at once: its statement is
    // checked before, as it will be sent.
    CheckProgramDDL("CREATE INDEX " + population->IndexName(0) + " ON " + population->GetTableName() + "( " +
                    BracketContent(copy) + ")");
    text = population->AddIndex(BracketContent(copy));
    statement.SetHostByStorageName(ProgramDataBaseCode);
    statement.StatementType = stCreatePopulationIndex;
  }
}

void ParseIntoVariables(TVexaQuery& query, TStatement& statement, std::string& text) {
  const std::string copy = FlattenSQL(text);
  const std::string up = UpperCase(copy);
  if (!Has(up, "INTO VARIABLES ")) return;
  TQueryParamRefList& results = statement.GetResultParams();
  results.Clear();
  const std::size_t at = Pos(" INTO VARIABLES", up);
  std::vector<std::string> items;
  SplitText(Trim(Copy(copy, static_cast<std::ptrdiff_t>(at + 15), static_cast<std::ptrdiff_t>(copy.size()))),
            ',', items);
  for (const std::string& item : items) {
    const std::size_t token = Pos("$V", UpperCase(item));
    const std::string name = Trim(TextBefore(item.substr(token ? token + 1 : 0), '$'));
    TQueryParameter* parameter = query.GetParameters().FindByName(name);
    if (!parameter) throw EPreprocessError("Parameter " + name + " not found", Trim(item));
    results.Add(parameter);
  }
  text = Trim(Copy(copy, 1, static_cast<std::ptrdiff_t>(at) - 1));
}

// --- Pass 11: the right to alter metadata

namespace {

bool MayAlterMetadata() {
  return CurrentUser(RequiredQuorinParams()).CanAlterMetadata() == 1;
}

// Words that begin a statement which changes the database's objects, its
// rights or its files, or which runs SQL or code of its own (a procedure, a
// block, text built at run time). SQL Server runs statements that follow one
// another without a ";", so such a word is refused wherever it stands; each
// is reserved there.
const std::string_view RefusedWords[] = {"CREATE",  "RECREATE", "ALTER",    "DROP",         "GRANT", "REVOKE",
                                         "DENY",    "TRUNCATE", "EXEC",     "EXECUTE",      "DBCC",  "BACKUP",
                                         "RESTORE", "BULK",     "SHUTDOWN", "sp_executesql"};

// Is the word, or a part of it between characters beyond ASCII, one of the
// words above? A host may read a character that is no blank to this reading
// (a joiner, a Unicode space of its own) as one.
bool HasRefusedPart(const std::string& word) {
  for (std::size_t start = 0; start < word.size();) {
    std::size_t end = start;
    while (end < word.size() && static_cast<unsigned char>(word[end]) < 0x80)
      ++end;
    const std::string_view part(word.data() + start, end - start);
    for (const std::string_view refused : RefusedWords)
      if (SameText(part, refused)) return true;
    start = end + 1;
  }
  return false;
}

// The first token of tokens[from, end) that is refused wherever it stands:
// the words above (sp_executesql also as a quoted name), and PostgreSQL's DO
// with its code (DO NOTHING and Firebird's loops' DO run no code of their own).
const TSQLToken* RefusedAnywhere(const std::vector<TSQLToken>& tokens, std::size_t from) {
  const auto at = [&tokens](std::size_t k) { return k < tokens.size() ? &tokens[k] : nullptr; };
  for (std::size_t i = from; i < tokens.size(); ++i) {
    const TSQLToken& token = tokens[i];
    if (token.Kind == TSQLTokenKind::QuotedName && SameText(token.Text, "sp_executesql")) return &token;
    if (token.Kind != TSQLTokenKind::Word) continue;
    if (HasRefusedPart(token.Text)) return &token;
    if (SameText(token.Text, "DO")) {
      const TSQLToken* next = at(i + 1);
      if ((next && next->Kind == TSQLTokenKind::Literal) || IsSQLWord(next, "LANGUAGE") ||
          (IsSQLWord(next, "U") && IsSQLOther(at(i + 2), '&')))
        return &token;
    }
  }
  return nullptr;
}

// A table of an engine's own catalogue (Firebird's RDB$, MON$ and SEC$
// tables, SQLite's sqlite_ tables): writing its rows changes metadata.
bool IsCatalogueTable(const std::string& name) {
  const std::string up = UpperCase(name);
  for (const char* prefix : {"RDB$", "MON$", "SEC$", "SQLITE_"})
    if (up.rfind(prefix, 0) == 0) return true;
  return false;
}

// The catalogue table an INSERT, UPDATE or DELETE at tokens[verb] writes;
// none when it writes another table.
const TSQLToken* CatalogueTarget(const std::vector<TSQLToken>& tokens, std::size_t verb, std::size_t end) {
  const auto at = [&](std::size_t k) { return k < end ? &tokens[k] : nullptr; };
  std::size_t i = verb + 1;
  // INSERT OR REPLACE INTO, UPDATE OR ROLLBACK, UPDATE OR INSERT INTO, DELETE FROM ONLY.
  if (IsSQLWord(at(i), "OR")) i += 2;
  if (IsSQLWord(at(i), "INTO") || IsSQLWord(at(i), "FROM")) ++i;
  if (IsSQLWord(at(i), "ONLY")) ++i;
  // Every part of a dotted name.
  for (; at(i); i += 2) {
    const TSQLToken* part = at(i);
    if (part->Kind != TSQLTokenKind::Word && part->Kind != TSQLTokenKind::QuotedName) break;
    if (IsCatalogueTable(part->Text)) return part;
    if (!IsSQLOther(at(i + 1), '.')) break;
  }
  return nullptr;
}

// The token that refuses the statement tokens[first, end) to a user without
// the right; none for a data statement. A data statement is a SELECT, with
// or without WITH, that makes no table (no INTO outside brackets, which makes
// one on PostgreSQL and SQL Server), or an INSERT, UPDATE or DELETE, with or
// without WITH, of a table that is not the engine's catalogue.
const TSQLToken* RefusedStatement(const std::vector<TSQLToken>& tokens, std::size_t first, std::size_t end) {
  const std::size_t verb = SQLStatementVerb(tokens, first, end);
  if (verb >= end) return &tokens[first];
  const TSQLToken& word = tokens[verb];
  if (IsSQLWord(&word, "SELECT")) {
    int depth = 0;
    for (std::size_t i = verb + 1; i < end; ++i) {
      if (IsSQLOther(&tokens[i], '(')) ++depth;
      if (IsSQLOther(&tokens[i], ')')) --depth;
      if (depth == 0 && IsSQLWord(&tokens[i], "INTO")) return &tokens[i];
    }
    return nullptr;
  }
  if (IsSQLWord(&word, "INSERT") || IsSQLWord(&word, "UPDATE") || IsSQLWord(&word, "DELETE"))
    return CatalogueTarget(tokens, verb, end);
  return &tokens[first];
}

// The token that refuses the text to a user without the right, as one host
// reads it: a word refused anywhere, else the first of its statements (";"
// between them) that is not a data statement.
const TSQLToken* RefusedToken(const std::vector<TSQLToken>& tokens) {
  if (const TSQLToken* word = RefusedAnywhere(tokens, 0)) return word;
  std::size_t first = 0;
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && !IsSQLOther(&tokens[i], ';')) continue;
    if (i > first)
      if (const TSQLToken* refused = RefusedStatement(tokens, first, i)) return refused;
    first = i + 1;
  }
  return nullptr;
}

[[noreturn]] void RaiseMetadataRefusal(const std::string& token) {
  throw EPreprocessError("You do not have permission to alter metadata", token);
}

} // namespace

std::string MetadataRefusal(const std::string& text) {
  std::vector<TSQLToken> tokens;
  for (const TSQLReading& reading : SQLReadings) {
    ReadSQLTokens(text, reading, tokens);
    if (const TSQLToken* refused = RefusedToken(tokens)) return refused->Text;
  }
  return {};
}

bool AltersMetadata(const std::string& text) {
  return !MetadataRefusal(text).empty();
}

void CheckMetadataRight(const std::string& text) {
  if (MayAlterMetadata()) return;
  const std::string word = MetadataRefusal(text);
  if (!word.empty()) RaiseMetadataRefusal(word);
}

void CheckProgramDDL(const std::string& text) {
  if (MayAlterMetadata()) return;
  for (const TSQLReading& reading : SQLReadings) {
    const std::vector<TSQLToken> tokens = ReadSQLTokens(text, reading);
    const auto at = [&tokens](std::size_t k) { return k < tokens.size() ? &tokens[k] : nullptr; };
    if (const TSQLToken* word = RefusedAnywhere(tokens, 2)) RaiseMetadataRefusal(word->Text);
    if (!IsSQLWord(at(0), "CREATE") || !(IsSQLWord(at(1), "TABLE") || IsSQLWord(at(1), "INDEX")))
      RaiseMetadataRefusal(at(0) ? at(0)->Text : "");
    for (const TSQLToken& token : tokens)
      if (IsSQLOther(&token, ';')) RaiseMetadataRefusal(token.Text);
  }
}

void CheckStatementRight(const TStatement& statement, const std::string& text) {
  if (MayAlterMetadata()) return;
  switch (statement.StatementType) {
  // Nothing of the text goes to a host: the program makes the population,
  // checks the used one, makes the population's index while the statement
  // is processed (checked there) and hands the external and bespoke data
  // requests to their own services; the data pump checks what it reads and
  // writes as it starts.
  case stCreatePopulation:
  case stUsePopulation:
  case stCreatePopulationIndex:
  case stGetExternalData:
  case stBespokeData:
  case stDataPump:
    return;
  default:
    break;
  }
  // A temporary table is made by the program from its column list (checked
  // as it is sent); the text is not run.
  if (statement.TempTable) return;
  // A text of no kind is refused by the run unsent, as one it cannot read,
  // unless it holds a word refused wherever it stands.
  if (statement.StatementType == stNotSet) {
    for (const TSQLReading& reading : SQLReadings) {
      const std::vector<TSQLToken> tokens = ReadSQLTokens(text, reading);
      if (const TSQLToken* word = RefusedAnywhere(tokens, 0)) RaiseMetadataRefusal(word->Text);
    }
    return;
  }
  // The index statement the program made of a temporary table's index; the
  // run sends nothing for an index that is there already.
  if (statement.MakesTempTableIndex) {
    if (statement.StatementType == stCreateIndex && UpperCase(TrimLeft(text)).rfind("CREATED INDEX ", 0) == 0)
      return;
    CheckProgramDDL(text);
    return;
  }
  CheckMetadataRight(text);
}

// --- Pass 12a: expansions

namespace {

std::vector<std::string> NumberedParameterNames(TVexaQuery& query, const std::string& name) {
  std::vector<std::string> names;
  TQueryParamList& parameters = query.GetParameters();
  for (int number = 1;; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %2.2d", number);
    const int index = parameters.IndexOfName(name + suffix);
    if (index < 0) break;
    names.push_back(parameters.GetItem(index)->GetParamName());
  }
  return names;
}

// The first clause of keyword with its "{" ... "}" and the text of its token.
struct TExpandClause {
  std::string Clause;
  std::string Lead;
  std::string Name;
};

TExpandClause FirstClause(const std::string& text, const std::string& keyword, const std::string& message) {
  const std::size_t start = Pos(keyword, UpperCase(text));
  const std::size_t close = Pos("}", text, start);
  if (close == 0) throw EPreprocessError(message, keyword);
  TExpandClause result;
  result.Clause =
      Copy(text, static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(close - start + 1));
  const std::size_t token = Pos("$V", UpperCase(result.Clause));
  const std::string tail = Copy(result.Clause, static_cast<std::ptrdiff_t>(token + 2),
                                static_cast<std::ptrdiff_t>(result.Clause.size()));
  result.Name = tail.size() >= 2 ? tail.substr(0, tail.size() - 2) : std::string();
  const std::size_t brace = Pos("{", result.Clause);
  result.Lead = Trim(Copy(result.Clause, static_cast<std::ptrdiff_t>(brace + 1),
                          static_cast<std::ptrdiff_t>(token) - static_cast<std::ptrdiff_t>(brace) - 1));
  return result;
}

void ExpandOrClause(TVexaQuery& query, std::string& text) {
  TExpandClause clause = FirstClause(text, "$EXPAND_OR", "No closing } for EXPAND_OR clause");
  std::string suffix;
  if (const std::size_t dollar = Pos("$", clause.Name)) {
    suffix = clause.Name.substr(dollar);
    if (!Has(suffix, "]")) suffix += "]";
    clause.Name = clause.Name.substr(0, dollar - 1);
  }
  const std::vector<std::string> names = NumberedParameterNames(query, clause.Name);
  std::string expansion;
  for (std::size_t i = 0; i < names.size(); ++i)
    expansion += clause.Lead + " $V" + names[i] + "$" + suffix + (i + 1 < names.size() ? " OR " : " ") + CRLF;
  text = ReplaceIgnoringCase(text, clause.Clause, expansion);
}

void ExpandBinaryClause(TVexaQuery& query, std::string& text) {
  const TExpandClause clause = FirstClause(text, "$EXPAND_BINARY", "No closing } for EXPAND_BINARY clause");
  const std::vector<std::string> names = NumberedParameterNames(query, clause.Name);
  std::string expansion;
  for (std::size_t i = 0; i < names.size(); ++i)
    expansion += " $V" + names[i] + "$" + "(BINARY_JOIN" + " " + clause.Lead + ")" +
                 (i + 1 < names.size() ? " OR " : "") + CRLF;
  text = ReplaceIgnoringCase(text, clause.Clause, expansion);
}

} // namespace

void ExpandClauses(TVexaQuery& query, std::string& text) {
  int count = 0;
  while (count < 31 && Has(UpperCase(text), "$EXPAND_OR")) {
    ExpandOrClause(query, text);
    ++count;
  }
  while (Has(UpperCase(text), "$EXPAND_BINARY")) {
    ExpandBinaryClause(query, text);
    if (++count > 30) break;
  }
}

// --- Pass 12b: parameter tokens

namespace {

// The last place (1-based, 0 for none) of each word that tells whether a
// place of the text lies in a select list, kept up to date as the text
// before that place grows: each word's search goes on from where it stopped,
// so the whole text is searched once however often the places are asked for.
class TSelectListWords {
public:
  // A select list's place in the words' last places, as IsInSelectList
  // judges the text before it.
  bool InSelectList(const std::string& upperText) {
    for (TWord& word : FWords)
      word.Update(upperText);
    const std::size_t s = Last(0), where = Last(1), j = Last(2), u = Last(3), t = Last(4), h = Last(5),
                      i = Last(6), p = Last(7);
    if (where == 0 && j == 0 && u == 0 && h == 0) return true;
    return SelectListByLastPlaces(s, where, j, t, h, i, p);
  }

  // The text was cut back to size: matches that reached past it are sought
  // again in what comes in its place.
  void CutTo(std::size_t size) {
    for (TWord& word : FWords)
      word.From = std::min(word.From, size >= word.Size ? size - word.Size + 1 : 0);
  }

private:
  struct TWord {
    const char* Text;
    std::size_t Size;
    std::size_t LastAt = 0; // 1-based
    std::size_t From = 0;
    void Update(const std::string& text) {
      for (std::size_t at; (at = text.find(Text, From, Size)) != std::string::npos;) {
        LastAt = at + 1;
        From = at + 1;
      }
      // A match may yet end in what is added to the text.
      if (text.size() >= Size) From = std::max(From, text.size() - Size + 1);
    }
  };
  std::size_t Last(int index) const { return FWords[static_cast<std::size_t>(index)].LastAt; }
  TWord FWords[8] = {{"SELECT ", 7}, {"WHERE ", 6},  {"JOIN ", 5},   {"UPDATE ", 7},
                     {"SET ", 4},    {"HAVING ", 7}, {"INSERT ", 7}, {")", 1}};
};

std::string ReplaceFirstIgnoringCase(const std::string& text, const std::string& oldText,
                                     const std::string& newText) {
  return StringReplace(text, oldText, newText, rfIgnoreCase);
}

bool IsLineBlank(char c) {
  return c == ' ' || c == '\r' || c == '\n';
}

// token(BINARY_JOIN column) at text[at] becomes the parameter's binary
// comparison: out (the text before the token) loses its trailing blanks
// (kept is its size then) and gets the comparison; returns where the text
// after the column goes on.
std::size_t ReplaceBinaryJoin(TQueryParameter& parameter, const std::string& text, std::size_t at,
                              std::size_t tokenSize, std::string& out, std::size_t& kept,
                              TSQLValues& values) {
  static const std::string Join = "(BINARY_JOIN";
  kept = out.size();
  while (kept > 0 && static_cast<unsigned char>(out[kept - 1]) <= ' ')
    --kept;
  out.resize(kept);
  std::size_t pos = at + tokenSize + Join.size();
  std::size_t wordStart = pos;
  while (wordStart < text.size() && IsLineBlank(text[wordStart]))
    ++wordStart;
  std::size_t wordEnd = wordStart;
  while (wordEnd < text.size() && !IsLineBlank(text[wordEnd]) && text[wordEnd] != '(')
    ++wordEnd;
  std::string column = text.substr(wordStart, wordEnd - wordStart);
  pos = wordEnd;
  auto takeThroughBracket = [&text, &pos]() {
    const std::size_t close = text.find(')', pos);
    const std::size_t end = close == std::string::npos ? text.size() : close + 1;
    std::string part = text.substr(pos, end - pos);
    pos = end;
    return part;
  };
  if (Has(UpperCase(column), "CONVERT")) {
    column = "CONVERT" + takeThroughBracket();
    column += takeThroughBracket();
    if (pos < text.size()) ++pos;
  } else if (Has(column, ")")) {
    column = ReplaceAll(column, ")", "");
  } else if (pos < text.size() && text[pos] == ')') {
    ++pos;
  }
  out += " " + values.Add(parameter.BinaryCondition(column)) + " ";
  return pos;
}

} // namespace

// Each parameter's tokens are replaced in one pass over the text: the text is
// rebuilt as it is read, and whether a token stands in a select list is told
// from the words met so far.
void ReplaceParameterTokens(TVexaQuery& query, int dbType, std::string& text, TSQLValues& values) {
  TQueryParamList& parameters = query.GetParameters();
  // The upper-cased text, made again only once a parameter changed the text.
  std::string up;
  bool upToDate = false;
  for (int i = 0; i < parameters.GetCount(); ++i) {
    TQueryParameter& parameter = *parameters.GetItem(i);
    const std::string upperToken = UpperCase(parameter.GetToken());
    if (upperToken.empty()) continue;
    if (!upToDate) up = UpperCase(text);
    upToDate = true;
    std::size_t at = up.find(upperToken);
    if (at == std::string::npos) continue;
    auto sqlValue = [&](bool withComparator, int maxLength) {
      return values.Add(ConvertQuotedDates(parameter.SQLCondition(withComparator, maxLength), dbType, true));
    };
    const std::size_t externalParameters =
        up.find("<EXTERNALDATA") == std::string::npos ? std::string::npos : up.find("<PARAMETERS");
    const std::size_t bespokeParameter =
        up.find("<BESPOKEDATA") == std::string::npos ? std::string::npos : up.find("<PARAMETER");
    TSelectListWords words;
    std::string out, outUpper;
    std::size_t from = 0;
    for (; at != std::string::npos; at = up.find(upperToken, from)) {
      out.append(text, from, at - from);
      outUpper.append(up, from, at - from);
      const bool withComparator = !words.InSelectList(outUpper);
      const std::size_t after = at + upperToken.size();
      from = after;
      if (up.compare(after, 12, "(BINARY_JOIN") == 0) {
        std::size_t kept = 0;
        from = ReplaceBinaryJoin(parameter, text, at, upperToken.size(), out, kept, values);
        // The blanks trimmed go from the words' text too; the comparison
        // stands in it as a value between two blanks.
        outUpper.resize(kept);
        words.CutTo(kept);
        outUpper += ' ';
        outUpper.append(out.size() - kept - 2, '\x01');
        outUpper += ' ';
        continue;
      }
      if (up.compare(after, 3, "[5]") == 0) {
        out += sqlValue(withComparator, 5);
        from = after + 3;
      } else if (externalParameters != std::string::npos && externalParameters < at) {
        out += values.Add(parameter.GetPortableXML());
      } else if (bespokeParameter != std::string::npos && bespokeParameter < at) {
        out += values.Add(KsXMLEscape(parameter.GetValue1Bespoke()));
      } else {
        out += sqlValue(withComparator, 0);
      }
      // The value stands for the token; only the text's own words count.
      outUpper.append(out.size() - outUpper.size(), '\x01');
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
    upToDate = false;
  }
}

// --- Pass 12c and 13: system values and quoted dates

namespace {

bool IsTokenChar(char c) {
  return IsDigitChar(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The "$" token at 0-based position at: its word, and for the value tokens
// that take an argument list, the list up to its ")".
std::string SystemValueToken(const std::string& text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && IsTokenChar(text[end]))
    ++end;
  const std::string word = UpperCase(text.substr(at, end - at));
  if (StartsText("$AGEDATE", word) || word == "$FORMATCURRENTTIME") {
    std::size_t open = end;
    while (open < text.size() && text[open] == ' ')
      ++open;
    const std::size_t close = text.find(')', open);
    if (open < text.size() && text[open] == '(' && close != std::string::npos) end = close + 1;
  }
  return text.substr(at, end - at);
}

} // namespace

void ReplaceSystemValues(TVexaQuery& query, int dbType, std::string& text, TSQLValues& values) {
  TQuorinParams& params = RequiredQuorinParams();
  const std::string version = VersionToText(query.Version);
  // Token by token, so that each value can stand apart from the text; the
  // text is rebuilt as it is read, and the search goes on after a value's token.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
    const std::string token = SystemValueToken(text, at);
    const std::string value = params.SubstituteSystemParams(token, true, version);
    if (value == token) continue;
    out.append(text, from, at - from);
    out += values.Add(ConvertQuotedDates(value, dbType, true));
    from = at + token.size();
    at = from - 1;
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

namespace {

// What a token stands as while the statement's kind is read: a word no check
// refuses, with blanks either side.
const char* const TokenWord = " NULL ";

// A variable's name that, taken out with its token, changes nothing of how
// the text around it is read.
bool IsPlainTokenName(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("'\"`[]$-/*;\\").find(c) != std::string_view::npos)
      return false;
  return true;
}

// The text with each call that the function passes replace (a calculated
// field, an encrypted identifier: "$" and a function's name, then its
// arguments up to the matching ")", quotes kept whole) standing as one plain
// word: its arguments (cipher texts, column names) are no words of the
// statement. What the call is replaced by is checked with the text as sent,
// and so is a call that no pass replaces. A call without its ")" ends the
// scan: the run stops at the function passes.
std::string ReplacedCallsAsWords(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
    std::size_t open = at + 1;
    while (open < text.size() && IsTokenChar(text[open]))
      ++open;
    if (!IsQueryFunctionCall(std::string_view(text).substr(at, open - at + 1))) continue;
    while (open < text.size() && text[open] == ' ')
      ++open;
    if (open >= text.size() || text[open] != '(') continue;
    std::size_t close = std::string::npos;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = open; i < text.size() && close == std::string::npos; ++i) {
      if (text[i] == '\'') {
        quoted = !quoted;
      } else if (!quoted && text[i] == '(') {
        ++depth;
      } else if (!quoted && text[i] == ')' && --depth == 0) {
        close = i;
      }
    }
    if (close == std::string::npos) break;
    out.append(text, from, at - from);
    out += TokenWord;
    from = close + 1;
    at = close;
  }
  if (from == 0) return text;
  out.append(text, from, std::string::npos);
  return out;
}

} // namespace

std::string ProgramTokensAsWords(TVexaQuery& query, const std::string& text) {
  std::string result = text;
  try {
    ExpandClauses(query, result);
  } catch (const std::exception&) {
    // An expansion without its "}": the run stops at the expansions' pass.
    result = text;
  }
  result = ReplacedCallsAsWords(result);
  TQueryParamList& parameters = query.GetParameters();
  for (int i = 0; i < parameters.GetCount(); ++i) {
    TQueryParameter& parameter = *parameters.GetItem(i);
    if (!IsPlainTokenName(parameter.GetParamName())) continue;
    const std::string token = UpperCase(parameter.GetToken());
    std::string up = UpperCase(result);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = up.find(token); at != std::string::npos; at = up.find(token, from)) {
      out.append(result, from, at - from);
      out += TokenWord;
      from = at + token.size();
    }
    if (from == 0) continue;
    out.append(result, from, std::string::npos);
    result = std::move(out);
  }
  // The system values, each token as the values' pass takes it.
  TQuorinParams& params = RequiredQuorinParams();
  const std::string version = VersionToText(query.Version);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = result.find('$'); at != std::string::npos; at = result.find('$', at + 1)) {
    const std::string token = SystemValueToken(result, at);
    std::string value = token;
    try {
      value = params.SubstituteSystemParams(token, true, version);
    } catch (const std::exception&) {
      // A value written wrongly stops the run at the values' pass.
    }
    if (value == token) continue;
    out.append(result, from, at - from);
    out += TokenWord;
    from = at + token.size();
    at = from - 1;
  }
  if (from == 0) return result;
  out.append(result, from, std::string::npos);
  return out;
}

std::string ConvertQuotedDates(const std::string& text, int dbType, bool doubledQuotes) {
  // The scan runs to the end of the text, and goes on after each literal
  // made (host literals differ in length from the quoted dates they
  // replace): the result is built as the text is read.
  std::string result;
  std::size_t from = 0; // what is not yet copied
  bool inLiteral = false;
  std::size_t start = 0;
  std::string content;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\'') {
      if (inLiteral) content += c;
      continue;
    }
    if (inLiteral && doubledQuotes && i + 1 < text.size() && text[i + 1] == '\'') {
      content += c;
      ++i;
      continue;
    }
    if (!inLiteral) {
      inLiteral = true;
      start = i;
      content.clear();
      continue;
    }
    inLiteral = false;
    TDateTime date;
    if (!IsValidDate(content) || !TryStrToDate(content, date)) continue;
    result.append(text, from, start - from);
    result += DateToSQLLiteral(dbType, date);
    from = i + 1;
  }
  if (from == 0) return text;
  result.append(text, from, std::string::npos);
  return result;
}

// --- Passes 14 and 15: temporary tables named by INSERT INTO and FROM

void ReplaceInsertIntoTable(TVexaQuery& query, std::string& text) {
  const std::string copy = FlattenSQL(text);
  if (!StartsText("INSERT INTO ", copy)) return;
  const std::string table = FirstWord(Trim(Copy(copy, 13, static_cast<std::ptrdiff_t>(copy.size()))));
  text = ReplaceFirstIgnoringCase(copy, "INSERT INTO " + table,
                                  "INSERT INTO " + query.GetTempTables().GetFullTableName(table));
}

namespace {

// A name at the very start or end of the text is matched as if a blank stood
// beside it, as it is anywhere else in the statement.
template <class TReplace> void ReplaceWithBlankEnds(std::string& text, TReplace replace) {
  std::string padded = " " + text + " ";
  replace(padded);
  text = padded.substr(1, padded.size() - 2);
}

} // namespace

void ReplaceFromClauseTables(TVexaQuery& query, std::string& text) {
  // Only a temporary table's name is replaced: without one, the clause's
  // words need not be read.
  if (query.GetTempTables().GetCount() == 0) return;
  const std::string copy = " " + CRLFToBlanks(text) + " ";
  const std::string up = UpperCase(copy);
  const std::size_t from = Pos(" FROM ", up);
  if (from == 0) return;
  std::string clause = copy.substr(from + 5);
  if (const std::size_t where = Pos(" WHERE ", UpperCase(clause))) clause = clause.substr(0, where - 1);
  clause = ReplaceCharOutsideBrackets(Trim(clause), ',', "");
  while (!clause.empty()) {
    const std::string word = FirstWord(clause);
    if (word.empty()) break;
    clause = Trim(ReplaceAll(clause, word, ""));
    const TTempTable* table = query.GetTempTables().FindByName(word);
    if (!table || table->TableName == word) continue;
    ReplaceWithBlankEnds(text, [&](std::string& padded) {
      padded = ReplaceIgnoringCase(padded, " " + word + " ", " " + table->TableName + " ");
      padded = ReplaceIgnoringCase(padded, word + CRLF, " " + table->TableName + CRLF);
    });
  }
}

// --- Pass 16 and 17: calculated fields and identifier decryption

void TakeOutCalculatedFields(TVexaQuery& query, TStatement& statement, std::string& text,
                             const TSQLValues& values) {
  if (statement.HasQuery()) statement.GetQuery().ClearFunctions();
  const std::vector<std::string> calls = SelectListFunctionCalls(text);
  if (calls.empty()) return;
  // The function list reads the call's own text, values included.
  std::vector<std::pair<std::string, std::string>> resolved;
  for (const std::string& call : calls)
    if (values.Contains(call)) resolved.emplace_back(call, values.Resolve(call));
  text = ReplaceCallsInTurn(text, resolved);
  // Which numeric id an authority has is not configured in this build.
  text = TakeOutFunctionCalls(statement.GetQuery(), text, query.AuthorityName, 0);
}

namespace {

// Digits with an optional leading "-": what may stand bare in SQL.
bool IsIntegerText(const std::string& text) {
  const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() <= first) return false;
  for (std::size_t i = first; i < text.size(); ++i)
    if (!IsDigitChar(text[i])) return false;
  return true;
}

std::string DecryptedIdentifier(TVexaQuery& query, const std::string& item, const TSQLValues& values) {
  TDataModuleSQL& dataModule = RequiredDataModuleSQL();
  dataModule.SetIdentifierKey(query.AuthorityName);
  std::vector<std::string> arguments;
  SplitText(TextBefore(TextAfterLast(item, "(") + ")", ')'), ',', arguments);
  if (arguments.empty()) throw EPreprocessError("RJDECRYPTSTR parameter missing", item);
  std::string value = StringReplace(Trim(values.Resolve(arguments[0])), "= '", "", rfNone);
  value = ReplaceAll(Trim(value), "'", "");
  const std::string plain = dataModule.IdentifierCipher().DecryptString(value);
  return IsIntegerText(plain) ? plain : QuoteSQLStringOrNull(plain);
}

} // namespace

void DecryptIdentifiers(TVexaQuery& query, std::string& text, TSQLValues& values) {
  const std::string copy = ReplaceCharOutsideBrackets(Trim(CRLFToBlanks(text)), ',', "");
  // The items one after another: each item is where the rest of the text
  // begins, so the rest goes on after it, trimmed.
  std::string_view list = copy;
  std::unordered_set<std::string> done;
  // Each item's every occurrence is replaced by its value, item after item;
  // an error leaves the items before it replaced.
  std::vector<std::pair<std::string, std::string>> decrypted;
  try {
    while (true) {
      const std::string item = FirstToken(list);
      if (item.empty()) break;
      list = TrimView(list.substr(item.size()));
      if (item[0] != '$') continue;
      if (!Has(item, "(")) throw EPreprocessError("Function " + item + " has no opening bracket", item);
      if (!Has(item, ")")) throw EPreprocessError("Function " + item + " has no closing bracket", item);
      if (Pos("RJDECRYPTSTR", UpperCase(item)) != 2) continue;
      // An item met again was replaced wherever it stood the first time.
      if (done.count(item)) continue;
      decrypted.emplace_back(item, values.Add(DecryptedIdentifier(query, item, values)));
      done.insert(item);
    }
  } catch (...) {
    text = ReplaceCallsInTurn(text, decrypted);
    throw;
  }
  text = ReplaceCallsInTurn(text, decrypted);
}

// --- Passes 18 and 19: population and temporary-table names

namespace {

using TNamePatterns = std::vector<std::pair<std::string, std::string>>;

void ReplaceNames(std::string& text, const TNamePatterns& patterns, const std::string& name,
                  const std::string& tableName) {
  for (const auto& [left, right] : patterns)
    text = ReplaceIgnoringCase(text, left + name + right, left + tableName + right);
}

} // namespace

void ReplacePopulationNames(TVexaQuery& query, std::string& text) {
  static const TNamePatterns ownPatterns = {{" ", " "}, {" ", "."}, {" ", "\r"},  {" ", ","},
                                            {" ", "("}, {" ", ")"}, {"\"", "\""}, {".", " "}};
  static const TNamePatterns usedPatterns = {{".", "\r"}, {" ", " "}, {" ", "."}, {" ", "\r"},
                                             {" ", ","},  {" ", "("}, {" ", ")"}, {"\"", "\""},
                                             {".", " "},  {".", "("}, {".", "\r"}};
  TPopulationRefList& own = query.GetOwnPopulations();
  TPopulations& used = query.GetUsedPopulations();
  ReplaceWithBlankEnds(text, [&](std::string& padded) {
    for (const auto& pattern : ownPatterns)
      for (int i = 0; i < own.GetCount(); ++i)
        ReplaceNames(padded, {pattern}, UpperCase(own.GetItem(i)->GetPopulationName()),
                     own.GetItem(i)->GetQualifiedTableName());
    for (const auto& pattern : usedPatterns)
      for (int i = 0; i < used.GetCount(); ++i)
        if (!used.GetItem(i)->Alias.empty())
          ReplaceNames(padded, {pattern}, used.GetItem(i)->Alias, used.GetItem(i)->GetQualifiedTableName());
  });
}

void ReplaceTempTableNames(TVexaQuery& query, std::string& text) {
  static const std::pair<const char*, const char*> patterns[] = {
      {" ", " "}, {" ", "."},   {" ", "\r"}, {" ", ","},  {" ", "("},
      {" ", ")"}, {"\"", "\""}, {".", " "},  {".", "\r"}, {".", "("}};
  TTempTableRefList& tables = query.GetTempTables();
  ReplaceWithBlankEnds(text, [&](std::string& padded) {
    for (const auto& [left, right] : patterns)
      for (int i = 0; i < tables.GetCount(); ++i) {
        const TTempTable& table = *tables.GetItem(i);
        padded =
            ReplaceIgnoringCase(padded, left + table.Name + right, left + table.GetFullTableName() + right);
      }
  });
}

// --- LOAD DATA

void ParseLoadData(TVexaQuery& query, TStatement& statement) {
  const std::string sql = Trim(statement.GetSQL());
  const std::string rest = Trim(Copy(sql, 10, static_cast<std::ptrdiff_t>(sql.size())));
  std::string table = Trim(TextBefore(rest, '('));
  TTempTableRefList& tables = query.GetTempTables();
  for (int i = 0; i < tables.GetCount(); ++i)
    table = ReplaceIgnoringCase(table, tables.GetItem(i)->Name, tables.GetItem(i)->GetFullTableName());
  auto replacePopulations = [&table](const auto& populations) {
    for (const TPopulation& population : populations)
      table = ReplaceIgnoringCase(table, population.GetPopulationName(), population.GetQualifiedTableName());
  };
  replacePopulations(query.GetOwnPopulations());
  replacePopulations(query.GetUsedPopulations());
  statement.LoadDataFields.clear();
  const std::size_t open = sql.find('(');
  const std::size_t close = sql.find(')');
  if (open != std::string::npos && close != std::string::npos && close > open)
    SplitText(sql.substr(open + 1, close - open - 1), ',', statement.LoadDataFields);
  statement.LoadDataTable = table;
  statement.LoadDataRows.clear();
  if (close != std::string::npos) SplitText(sql.substr(close + 1), ';', statement.LoadDataRows);
  // Each row becomes the values of an INSERT the host runs as written: a row
  // must not smuggle in a statement of its own.
  for (const std::string& row : statement.LoadDataRows)
    CheckMetadataRight(JoinLines(statement.LoadDataInsert(row)));
}
