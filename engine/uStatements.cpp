/*
 * Derives a statement's kind from its tokens, manages the objects that one run of a statement
 * needs, and keeps the ordered list that names statements by position. GetQuery builds the
 * statement object on the chosen host at first use, and StoreResults, RunDataPump and RunLoadData
 * all work through that same object. Temporary tables and populations are also held as plain
 * pointers by the owning query and by other statements, so Reset and the destructor take those
 * pointers out before a table is freed. Reset also marks later statements that name the table or
 * population as not done. The list tells the query's outputs before it frees a statement.
 */
#include "engine/uStatements.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksGUID.h"
#include "foundation/ksSQLTokens.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"

namespace {

constexpr const char* NullGUID = "{00000000-0000-0000-0000-000000000000}";

// The bracketed list "(A,B)" as its items, brackets removed.
std::vector<std::string> ColumnList(const std::string& bracketed) {
  std::string inner = StringReplace(bracketed, "(", "", rfReplaceAll);
  inner = StringReplace(inner, ")", "", rfReplaceAll);
  std::vector<std::string> columns;
  SplitText(inner, ',', columns);
  return columns;
}

} // namespace

namespace {

bool IsWordIn(const TSQLToken* token, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (IsSQLWord(token, word)) return true;
  return false;
}

// The kind of a CREATE statement from the words after CREATE: what it makes.
TStatementType CreateKind(const std::vector<TSQLToken>& tokens) {
  // Token 0 is CREATE itself, so the scan starts at 1 and skips modifiers. CREATE GLOBAL TEMPORARY
  // TABLE reaches TABLE at i = 3 and is a temporary table.
  std::size_t i = 1;
  while (i < tokens.size() &&
         IsWordIn(&tokens[i], {"OR", "ALTER", "REPLACE", "GLOBAL", "LOCAL", "TEMP", "TEMPORARY", "UNIQUE",
                               "ASC", "ASCENDING", "DESC", "DESCENDING", "VIRTUAL", "UNLOGGED"}))
    ++i;
  const TSQLToken* made = i < tokens.size() ? &tokens[i] : nullptr;
  if (IsSQLWord(made, "TABLE")) return stCreateTempTable;
  // POPULATION counts only directly after CREATE, hence i == 1. Whatever is neither TABLE nor such
  // a POPULATION ends as stCreateIndex, including a CREATE with nothing after it.
  if (i == 1 && IsSQLWord(made, "POPULATION")) return stCreatePopulation;
  return stCreateIndex;
}

} // namespace

TStatementType StatementTypeOfSQL(const std::string& text) {
  const std::vector<TSQLToken> tokens = ReadSQLTokens(text, CommonSQLReading);
  // Gives null past the last token, so short or empty texts can be tested without checking the
  // count first.
  const auto at = [&tokens](std::size_t k) { return k < tokens.size() ? &tokens[k] : nullptr; };
  if (IsSQLOther(at(0), '<')) {
    if (IsSQLWord(at(1), "EXTERNALDATA")) return stGetExternalData;
    if (IsSQLWord(at(1), "BESPOKEDATA")) return stBespokeData;
  }
  if (IsSQLWord(at(0), "CREATE")) return CreateKind(tokens);
  if (IsSQLWord(at(0), "USE") && IsSQLWord(at(1), "POPULATION")) return stUsePopulation;
  if (IsSQLWord(at(0), "LOAD") && IsSQLWord(at(1), "DATA")) return stLoadData;
  if (IsSQLWord(at(0), "MOVEDATA")) return stDataPump;
  // The verb is tested before the scan for writing words at the end, so SELECT ... FOR UPDATE
  // stays a data set although it contains the word UPDATE.
  const TSQLToken* verb = at(SQLStatementVerb(tokens, 0, tokens.size()));
  if (IsSQLWord(verb, "SELECT")) return stDataSet;
  if (IsWordIn(verb, {"INSERT", "UPDATE", "DELETE"})) return stExecute;
  // Statements that change what the database holds other than rows: they
  // run as written for a user with the right to alter metadata.
  if (IsWordIn(at(0), {"RECREATE", "ALTER", "DROP", "GRANT", "REVOKE", "VACUUM", "ATTACH", "DETACH",
                       "REINDEX", "PRAGMA"}))
    return stExecute;
  // Any other statement that writes rows (a block, a merge) runs as one.
  for (const TSQLToken& token : tokens)
    if (IsWordIn(&token, {"INSERT", "UPDATE", "DELETE"})) return stExecute;
  return stNotSet;
}

// ---------------------------------------------------------------------------
// TStatement

TStatement::TStatement(TVexaQuery* query) : FQuery(query) {
  // The field is set directly: SetHostDataBase would create the statement object and mark the
  // query as changed just because a statement was constructed.
  FHostDataBase = &HostDB(RequiredQuorinParams());
  Reset();
}

TStatement::~TStatement() {
  // Nothing may keep pointing at this statement's table once it is gone.
  if (Population && FQuery) FQuery->GetOwnPopulations().Remove(Population.get());
  if (TempTable && FQuery) {
    FQuery->GetTempTables().Remove(TempTable.get());
    TStatementList& statements = FQuery->GetStatements();
    for (int i = 0; i < statements.GetCount(); ++i) {
      // All other statements are visited, not only the later ones as in Reset, because the table
      // is freed with this statement and a pointer left in any list would dangle.
      TStatement* other = statements.GetItem(i);
      if (other != this && other->FTempTables) other->FTempTables->Remove(TempTable.get());
    }
  }
  if (FDBQuery) {
    // An exception that leaves a destructor ends the program, so a failing close is swallowed
    // here.
    try {
      FDBQuery->Close();
    } catch (const std::exception&) {
    }
  }
}

void TStatement::Assign(const TStatement& source) {
  TemplateGUID = source.TemplateGUID;
  SetDescription(source.FDescription);
  StatementType = source.StatementType;
  // The lines are copied without SetSQL, which would derive the kind again and lose one that was
  // set by other means, such as stCreatePopulationIndex. The statement name is not copied;
  // InsertCopy relies on that to give the copy a default name.
  FSQL = source.FSQL;
  if (source.FHostDataBase) SetHostDataBase(source.FHostDataBase);
  // A copy within the same query finds its source in the list and gets a new GUID, while a copy
  // into another query normally keeps the old one.
  if (FQuery && FQuery->GetStatements().ContainsGUID(source.FGUID))
    NewGUID();
  else
    FGUID = source.FGUID;
}

void TStatement::SetSQL(const std::string& text) {
  const bool differs = text != GetSQL();
  // Setting the same text again leaves the kind alone, so a kind assigned by the preprocessor
  // survives it.
  if (differs) StatementType = StatementTypeOfSQL(text);
  FSQL = SplitLines(text);
  // Comes after the new lines are stored, so whatever reacts to the change already reads the new
  // text.
  if (differs && FQuery) FQuery->Changed();
}

std::string TStatement::GetSQL() const {
  return JoinLines(FSQL);
}

std::string TStatement::GetSQLOneLine() const {
  return StringReplace(GetSQL(), "\r\n", " ", rfReplaceAll);
}

void TStatement::SetDescription(const std::string& text) {
  if (text == FDescription) return;
  FDescription = text;
  if (FQuery) FQuery->Changed();
}

std::string TStatement::GetDescriptionTag() const {
  // "Load: patients" has the tag "LOAD". A description without a colon, or with one as its first
  // character, has the tag "NONE".
  const std::size_t colon = FDescription.find(':');
  if (colon == std::string::npos || colon == 0) return "NONE";
  return Trim(UpperCase(FDescription.substr(0, colon)));
}

void TStatement::SetDescriptionTag(const std::string& tag) {
  // Only the part before the first colon is replaced: "Load: patients" with the tag "Save" becomes
  // "Save: patients". With no tag yet, the whole description is kept behind the new one.
  const std::string rest = GetDescriptionTag() == "NONE"
                               ? Trim(FDescription)
                               : Trim(FDescription.substr(FDescription.find(':') + 1));
  SetDescription(Trim(tag) + ": " + rest);
}

int TStatement::GetNumber() const {
  int64_t number = 0;
  // Relies on the form that SetDefaultName writes: "Statement 12" gives 12. A name without a
  // number at that place gives -1.
  if (!TryStrToInt(Copy(StatementName, 10, 5), number)) return -1;
  return static_cast<int>(number);
}

std::string TStatement::GetCode() const {
  char buffer[16];
  // Pads to three digits: 12 gives "S.012", and the -1 of a statement with its own name gives
  // "S.-001". The buffer has room for the longest int with its sign.
  std::snprintf(buffer, sizeof buffer, "%3.3d", GetNumber());
  return std::string("S.") + buffer;
}

std::string TStatement::GetCaption() const {
  return FDescription.empty() ? StatementName : StatementName + " (" + FDescription + ")";
}

std::string TStatement::GetShortCaption() const {
  return FDescription.empty() ? GetCode() : GetCode() + " " + FDescription;
}

std::string TStatement::GetProgressText() const {
  return FDescription.empty() ? "Running " + StatementName : FDescription;
}

std::string TStatement::GetGUIDText() const {
  return IsGUIDString(FGUID) ? UpperCase(FGUID) : std::string();
}

void TStatement::NewGUID() {
  FGUID = CreateGUIDString();
}

void TStatement::SetGUID(const std::string& guid) {
  if (guid == NullGUID)
    NewGUID();
  else
    FGUID = guid;
}

THostDataBase* TStatement::GetHostDataBase() {
  // A host set to null is replaced by the primary host at the next call.
  if (!FHostDataBase) FHostDataBase = &HostDB(RequiredQuorinParams());
  return FHostDataBase;
}

void TStatement::SetHostDataBase(THostDataBase* host) {
  if (host == FHostDataBase) return;
  FHostDataBase = host;
  // The field must be set before this call, because GetQuery builds a missing statement object on
  // it; an object that already exists is moved by SetHost. Choosing a host therefore always leaves
  // the statement with a statement object.
  if (host) GetQuery().SetHost(*host);
  if (FQuery) FQuery->Changed();
}

void TStatement::SetHostByStorageName(const std::string& code) {
  THostDatabaseList& hosts = HostDBList(RequiredQuorinParams());
  // With no hosts registered the statement keeps the host it has.
  if (hosts.GetCount() > 0) SetHostDataBase(&hosts.FindByStorageName(code));
}

TKsQuery& TStatement::GetQuery() {
  if (!FDBQuery) {
    THostDataBase* host = GetHostDataBase();
    if (!host) throw Exception("No host database for " + StatementName);
    FDBQuery = std::make_unique<TKsQuery>(*host);
  }
  return *FDBQuery;
}

TKsQuery& TStatement::GetQueryForExport() {
  TKsQuery& query = GetQuery();
  // This is the object that GetQuery hands out, so the forward-only setting also holds for later
  // users of the statement until something sets it back.
  if (!query.GetUniDirectional()) query.SetUniDirectional(true);
  return query;
}

std::string TStatement::GetPlan() {
  return GetQuery().GetPlan();
}

TQueryParamRefList& TStatement::GetResultParams() {
  if (!FResultParams) FResultParams = std::make_unique<TQueryParamRefList>();
  return *FResultParams;
}

TTempTableRefList& TStatement::GetTempTables() {
  if (!FTempTables) FTempTables = std::make_unique<TTempTableRefList>();
  return *FTempTables;
}

bool TStatement::TempTableCreated() const {
  return TempTable && TempTable->Created;
}

bool TStatement::ContainsText(const std::string& text) const {
  // The case of letters is ignored, and an empty text is found in every statement.
  return UpperCase(GetSQL()).find(UpperCase(text)) != std::string::npos;
}

TQueryParameter* TStatement::FindParameterAt(int position, int& startPos, int& endPos) const {
  try {
    const std::string text = GetSQL();
    const int length = static_cast<int>(text.size());
    // Positions count from 1. startPos and endPos are written only on success, so a caller must
    // not read them when null is returned.
    if (!FQuery || position < 1 || position >= length) return nullptr;
    auto at = [&](int i) { return text[static_cast<std::size_t>(i - 1)]; };
    int open = 0;
    // Walks back to the nearest "$V". A CR ends the search, because a token may not run over a
    // line end.
    for (int i = position; i >= 1; --i) {
      if (at(i) == '\r') return nullptr;
      if (at(i) == '$' && i < length && at(i + 1) == 'V') {
        open = i;
        break;
      }
    }
    if (open == 0) return nullptr;
    int close = 0;
    // Starting no earlier than open + 2 keeps the opening "$" from being taken as the closing one
    // when the position is on it. A position between two tokens, as on the x of "$VA$ x $VB$",
    // looks up "A$ x ", which normally names no parameter.
    for (int i = std::max(position, open + 2); i <= length; ++i) {
      if (at(i) == '\r') return nullptr;
      if (at(i) == '$') {
        close = i;
        break;
      }
    }
    if (close == 0) return nullptr;
    // The name is the text between "$V" and "$". In "a = $VAge$ or" position 7 gives open = 5 and
    // close = 10, so the name is the 3 characters from offset 6, "Age", and the offsets returned
    // are 4 and 10.
    TQueryParameter* parameter = FQuery->GetParameters().FindByName(
        text.substr(static_cast<std::size_t>(open) + 1, static_cast<std::size_t>(close - open - 2)));
    if (!parameter) return nullptr;
    startPos = open - 1;
    endPos = close;
    return parameter;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TStatement::CloseQuery() {
  if (FDBQuery) FDBQuery->Unprepare();
}

void TStatement::Reset() {
  // Unprepared, so that the tables it read can be dropped below and by the
  // resets of earlier statements.
  if (FDBQuery) FDBQuery->Unprepare();
  Done = false;
  MakesTempTableIndex = false;
  Relations.Clear();
  if (TempTable) {
    // A table that stays (the host refused the drop) keeps its register row
    // for the next purge; the run is told. A table never made leaves nothing.
    const bool made = TempTable->Created;
    if (!TempTable->Drop() && made && FQuery)
      FQuery->RunWarnings.push_back("Temporary table " + TempTable->Name + " (" + TempTable->TableName +
                                    ") could not be dropped: it is left for the next purge");
    // Taken before the table is freed below, for the search through the later statements.
    const std::string name = UpperCase(TempTable->Name);
    if (FQuery) {
      FQuery->GetTempTables().Remove(TempTable.get());
      TStatementList& statements = FQuery->GetStatements();
      // For a statement not in the list the index is -1, so i starts at 0 and the test i > 0 ends
      // the loop at once.
      for (int i = statements.IndexOf(this) + 1; i > 0 && i < statements.GetCount(); ++i) {
        TStatement* later = statements.GetItem(i);
        // Must happen before TempTable.reset(), or the later statement would keep a pointer to a
        // freed table.
        if (later->FTempTables) later->FTempTables->Remove(TempTable.get());
        // A plain text search that prefers one run too many to a stale result: the name PAT also
        // matches a statement that only mentions PATIENT.
        if (UpperCase(later->GetSQL()).find(name) != std::string::npos) later->Done = false;
      }
    }
    TempTable.reset();
  }
  if (Population && FQuery) {
    // The population stays with the statement for its next processing.
    FQuery->GetOwnPopulations().Remove(Population.get());
    const std::string name = UpperCase(Population->GetPopulationName());
    TStatementList& statements = FQuery->GetStatements();
    for (int i = statements.IndexOf(this) + 1; i > 0 && i < statements.GetCount(); ++i) {
      TStatement* later = statements.GetItem(i);
      if (UpperCase(later->GetSQL()).find(name) != std::string::npos) later->Done = false;
    }
  }
  // Only the references go; the parameters belong to the query.
  if (FResultParams) FResultParams->Clear();
}

void TStatement::CheckPopulation() {
  if (!UsedPopulation) throw Exception("Population not assigned for statement " + StatementName);
  UsedPopulation->CheckCurrent();
}

void TStatement::StoreResults() {
  if (!FResultParams || FResultParams->GetCount() == 0) return;
  const int count = FResultParams->GetCount();
  // Without this, list parameters would keep the values of an earlier run and the new ones would
  // be added to them.
  for (int i = 0; i < count; ++i)
    FResultParams->GetItem(i)->ClearValues();
  TKsQuery& query = GetQuery();
  if (query.IsEmpty()) {
    // A result without rows gives number parameters the value 0, while parameters of other types
    // stay without a value.
    for (int i = 0; i < count; ++i) {
      TQueryParameter& parameter = *FResultParams->GetItem(i);
      if (parameter.GetParamType() == ptInteger || parameter.GetParamType() == ptFloat)
        parameter.SetValue1(Variant(std::string("0")));
    }
    return;
  }
  TDataSet& dataSet = query.GetDataset();
  while (!dataSet.Eof()) {
    // Columns and parameters are paired by position, and a surplus on either side is ignored. With
    // the rows 3, 5 and 7 a list parameter collects all three values, while a single-valued one is
    // overwritten by each row and ends as 7.
    for (int i = 0; i < count && i < dataSet.FieldCount(); ++i) {
      TQueryParameter& parameter = *FResultParams->GetItem(i);
      const std::string text = VarToStr(dataSet.FieldValue(i));
      if (IsListParamType(parameter.GetParamType()))
        parameter.AddValue(text);
      else
        parameter.SetValue1FromPortable(text);
    }
    dataSet.Next();
  }
}

TDataPumpArgs TStatement::ParseDataPump(const std::string& text) {
  std::string r = text;
  // The order matters: spaces around commas and brackets go first, so each bracketed list becomes
  // part of the word before it. "MOVEDATA (100, AGE) FROM LAB.PATIENT (ID, SEX) TO TMP (A, B)"
  // becomes the five words "MOVEDATA(100,AGE)", "FROM", "LAB.PATIENT(ID,SEX)", "TO" and
  // "TMP(A,B)".
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"\r\n", " "},
                                 {",  ", ","},
                                 {", ", ","},
                                 {" )", ")"},
                                 {" (", "("},
                                 {"  ", " "}})
    r = StringReplace(r, from, to, rfReplaceAll);
  // What follows "^" is a SELECT written out by the user. It is cut off here, since its words
  // would spoil the count of five.
  if (r.find('^') != std::string::npos) r = TextBefore(r, '^');
  std::vector<std::string> words;
  SplitText(Trim(r), ' ', words);
  if (words.size() != 5)
    throw Exception("Expecting five words in MOVEDATA statement got " +
                    IntToStr(static_cast<int64_t>(words.size())));

  TDataPumpArgs args;
  std::string orderBy;
  if (words[0].find('(') != std::string::npos) {
    // For "MOVEDATA(100,AGE)" bracket is "100,AGE)": the leading digits give MaxRows 100, and the
    // text after the first comma gives the order "AGE". "(100,AGE,NAME)" orders by "AGE,NAME", and
    // without leading digits MaxRows is 0.
    const std::string bracket = Trim(TextAfter(words[0], '('));
    const std::string numberPart = bracket.substr(0, bracket.empty() ? 0 : bracket.size() - 1);
    std::size_t digits = 0;
    while (digits < numberPart.size() && IsDigitChar(numberPart[digits]))
      ++digits;
    args.MaxRows = static_cast<int>(StrToIntDef(numberPart.substr(0, digits), 0));
    if (bracket.find(',') != std::string::npos) {
      const std::string rest = Trim(TextAfter(bracket, ','));
      const std::size_t close = rest.find(')');
      orderBy = close != std::string::npos ? rest.substr(0, close)
                                           : rest.substr(0, rest.empty() ? 0 : rest.size() - 1);
    }
  }

  args.TargetTable = words[4];
  if (const std::size_t bracket = words[4].find('('); bracket != std::string::npos) {
    args.TargetColumns = ColumnList(words[4].substr(bracket));
    args.TargetTable = words[4].substr(0, bracket);
  }

  // Only the first ".." is shortened, so that splitting at the dots gives no empty part.
  // "LAB..PATIENT" gives two parts, and "LAB.DB..PATIENT" gives three, from which the table is put
  // together again as "DB..PATIENT".
  const std::string source = StringReplace(words[2], "..", ".", rfNone);
  std::vector<std::string> parts;
  SplitText(source, '.', parts);
  std::string hostCode;
  std::string table;
  // A DBF file name has a dot of its own. Everything after the host code is kept as the table, so
  // "LAB.PAT.DBF" gives LAB and "PAT.DBF" instead of being treated as three parts.
  if (UpperCase(source).find(".DBF") != std::string::npos) {
    hostCode = parts.empty() ? std::string() : parts[0];
    table = source.size() > hostCode.size() ? source.substr(hostCode.size() + 1) : std::string();
  } else if (parts.size() == 1) {
    // A source without a host code is read from the statement's own host.
    THostDataBase* host = GetHostDataBase();
    hostCode = host ? host->DBStorageName : std::string();
    table = parts[0];
  } else if (parts.size() == 2) {
    hostCode = parts[0];
    table = parts[1];
  } else if (parts.size() == 3) {
    hostCode = parts[0];
    table = parts[1] + ".." + parts[2];
  } else {
    throw Exception("Source table syntax error in MOVEDATA");
  }

  THostDatabaseList& hosts = HostDBList(RequiredQuorinParams());
  if (hosts.GetCount() == 0) throw Exception("Host database syntax error in MOVEDATA");
  args.SourceHost = &hosts.FindByStorageName(hostCode);

  if (const std::size_t bracket = table.find('('); bracket != std::string::npos) {
    args.SourceColumns = ColumnList(table.substr(bracket));
    table = table.substr(0, bracket);
  }

  if (UpperCase(table) == "SELECT") {
    // Taken from the original text, not from r, so the line breaks and spacing of the user's
    // SELECT are kept. The source word is then written like "LAB.SELECT", which still names the
    // host.
    args.SourceSQL = TextAfter(text, '^');
  } else if (args.SourceColumns.empty()) {
    args.SourceSQL = "select * from " + table;
  } else {
    std::string columns;
    for (std::size_t i = 0; i < args.SourceColumns.size(); ++i)
      columns += (i ? "," : "") + std::string(" ") + args.SourceColumns[i];
    args.SourceSQL = "select " + columns + " from " + table;
  }
  // Added to the end of a user's own SELECT as well, so that SELECT must not end in an ORDER BY
  // when the bracket names one.
  if (!orderBy.empty()) args.SourceSQL += " order by " + orderBy;
  return args;
}

void TStatement::RunDataPump(const std::string& text) {
  try {
    const TDataPumpArgs args = ParseDataPump(text);
    // The pump reads the source with a query and writes the target with an
    // INSERT: both are data statements, whatever the user may do.
    CheckMetadataRight(args.SourceSQL);
    // Built for the check alone and not run; PumpData gets the table and columns separately.
    // TMP(A,B) gives "INSERT INTO TMP (A, B) VALUES (NULL)".
    std::string insert = "INSERT INTO " + args.TargetTable;
    for (std::size_t i = 0; i < args.TargetColumns.size(); ++i)
      insert += (i ? ", " : " (") + args.TargetColumns[i] + (i + 1 == args.TargetColumns.size() ? ")" : "");
    CheckMetadataRight(insert + " VALUES (NULL)");
    GetQuery().PumpData(*args.SourceHost, args.SourceSQL, args.TargetTable, args.SourceColumns,
                        args.TargetColumns, args.MaxRows);
  } catch (const std::exception& e) {
    // Parsing is inside the try block, so a syntax error is reported under the same heading as a
    // failed move.
    throw Exception("Error performing data move for " + StatementName + "\r\n" + e.what());
  }
}

std::vector<std::string> TStatement::LoadDataInsert(const std::string& row) const {
  std::string columns;
  if (!LoadDataFields.empty()) {
    columns = " (";
    for (std::size_t i = 0; i < LoadDataFields.size(); ++i)
      columns += (i ? "," : "") + std::string(" ") + LoadDataFields[i];
    columns += ") ";
  }
  // The row is placed between the brackets as it stands, so it must already be a comma-separated
  // list of SQL values. Without field names the values must follow the column order of the table.
  return {"INSERT INTO " + LoadDataTable + columns + " VALUES ( ", row, ")"};
}

void TStatement::RunLoadData() {
  TKsQuery& query = GetQuery();
  // Each row is a statement of its own. If one fails, the exception ends the loop when the rows
  // before it have already been executed.
  for (const std::string& row : LoadDataRows) {
    query.GetSQL() = LoadDataInsert(row);
    query.ExecSQL();
  }
}

// ---------------------------------------------------------------------------
// TStatementList

TStatementList::TStatementList(TVexaQuery* query) : FQuery(query) {}

TStatementList::~TStatementList() = default;

void TStatementList::Add(std::unique_ptr<TStatement> statement) {
  // The statement is taken as it is, with no default name and no new GUID, unlike in AddNew.
  FItems.Add(std::move(statement));
}

TStatement& TStatementList::AddNew() {
  TStatement& statement = FItems.AddItem(std::make_unique<TStatement>(FQuery));
  // The statement is already in the list, so count - 1 is its index and the third one becomes
  // "Statement 3".
  SetDefaultName(statement, GetCount() - 1);
  statement.NewGUID();
  return statement;
}

TStatement& TStatementList::InsertNew(int index) {
  // Inserts behind index, where InsertCopy inserts at index itself. In a list of three, -1 inserts
  // at the front, 0 gives position 1, and 9 is limited to 3, the end.
  const int at = std::clamp(index + 1, 0, GetCount());
  auto statement = std::make_unique<TStatement>(FQuery);
  statement->NewGUID();
  TStatement& result = FItems.Insert(at, std::move(statement));
  RenameFrom(at);
  return result;
}

TStatement& TStatementList::InsertCopy(int index, const TStatement& source) {
  const int at = std::clamp(index, 0, GetCount());
  auto statement = std::make_unique<TStatement>(FQuery);
  statement->Assign(source);
  TStatement& result = FItems.Insert(at, std::move(statement));
  // Names the copy, whose name is still empty, and renumbers the statements pushed down by it.
  RenameFrom(at);
  return result;
}

void TStatementList::RenameFrom(int index) {
  for (int i = std::max(index, 0); i < GetCount(); ++i)
    SetDefaultName(*FItems.GetItem(i), i);
}

void TStatementList::Delete(int index) {
  // The outputs drop what is bound to the statement before it is freed.
  if (TQueryOutputList* outputs = FQuery ? FQuery->FindOutputs() : nullptr)
    outputs->RemoveStatement(FItems.GetItem(index));
  FItems.Delete(index);
  RenameFrom(0);
}

int TStatementList::DeleteByTemplateGUID(const std::string& guid) {
  int lowest = -1;
  // Runs backwards so that a deletion does not shift the statements still to be visited. With
  // matches at 2 and 4 it deletes 4, then 2, and returns 2; -1 means none matched. An empty guid
  // matches the statements that come from no template.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (SameText(FItems.GetItem(i)->TemplateGUID, guid)) {
      Delete(i);
      lowest = i;
    }
  return lowest;
}

void TStatementList::Move(int curIndex, int newIndex) {
  if (curIndex < 0 || newIndex < 0 || curIndex >= GetCount() || newIndex >= GetCount()) return;
  FItems.Move(curIndex, newIndex);
  // Every statement between the two positions has moved by one as well.
  for (int i = std::min(curIndex, newIndex); i <= std::max(curIndex, newIndex); ++i)
    SetDefaultName(*FItems.GetItem(i), i);
}

void TStatementList::SetDefaultName(TStatement& statement, int index) {
  // A name containing "Statement " anywhere counts as a default name and is overwritten with the
  // new position; other names are kept through every move and insertion.
  if (statement.StatementName.empty() || statement.StatementName.find("Statement ") != std::string::npos)
    statement.StatementName = "Statement " + IntToStr(index + 1);
}

void TStatementList::Clear() {
  // The outputs must let go of the statements while these still exist, as in Delete.
  if (TQueryOutputList* outputs = FQuery ? FQuery->FindOutputs() : nullptr)
    for (const TStatement& statement : FItems)
      outputs->RemoveStatement(&statement);
  FItems.Clear();
}

TStatement* TStatementList::FindByName(const std::string& name) const {
  for (TStatement& statement : FItems)
    if (statement.StatementName == name) return &statement;
  return nullptr;
}

TStatement* TStatementList::FindByGUID(const std::string& guid) const {
  for (TStatement& statement : FItems)
    if (SameText(statement.GetGUIDText(), guid)) return &statement;
  return nullptr;
}

bool TStatementList::ContainsGUID(const std::string& guid) const {
  return FindByGUID(guid) != nullptr;
}

int TStatementList::CountGUID(const std::string& guid) const {
  return static_cast<int>(
      std::count_if(begin(), end(), [&](const TStatement& s) { return SameText(s.GetGUIDText(), guid); }));
}

bool TStatementList::FindDuplicateGUIDs(std::string& text) const {
  text.clear();
  // Lists every statement of a duplicate group, from the last to the first: if 1 and 3 share a
  // GUID, the line of Statement 3 comes before that of Statement 1. Statements without a valid
  // GUID share the empty text, so two of them are reported too.
  for (int i = GetCount() - 1; i >= 0; --i) {
    const TStatement& statement = *FItems.GetItem(i);
    if (CountGUID(statement.GetGUIDText()) > 1)
      text += statement.StatementName + " " + statement.GetGUIDText() + "\r\n";
  }
  return !text.empty();
}

void TStatementList::ClearTemplateGUIDs() {
  for (TStatement& statement : FItems)
    statement.TemplateGUID.clear();
}

bool TStatementList::AnyContains(const std::string& text) const {
  return std::any_of(begin(), end(), [&](const TStatement& s) { return s.ContainsText(text); });
}

const std::vector<std::string>& TStatementList::GetDescriptionTags() {
  for (const TStatement& statement : FItems) {
    const std::string tag = statement.GetDescriptionTag();
    auto it =
        std::lower_bound(FTags.begin(), FTags.end(), tag,
                         [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    // lower_bound gives the place that keeps the tags sorted, and a tag already there in any
    // letter case is not added again. Tags are only ever added, so those of deleted or renamed
    // statements stay. The caller gets a reference to the list's own vector, which a later call
    // may change.
    if (it == FTags.end() || !SameText(*it, tag)) FTags.insert(it, tag);
  }
  return FTags;
}
