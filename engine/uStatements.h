#pragma once
// The statements of a query: one SQL statement of the extended dialect each,
// with its name, description, identifier, host and kind, and the run-time
// objects that belong to it (its statement object, its temporary table, the
// parameters it fills and the rows of a LOAD DATA). The kind follows from
// the SQL whenever the text changes.

#include <memory>
#include <string>
#include <vector>

#include "engine/uPopulations.h"
#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "hostdb/uTempTables.h"

class THostDataBase;
class TKsQuery;
class TVexaDBRelation;
class TVexaQuery;

// The kind of a statement text, read from its words (comments and string
// literals never decide it): the program's own forms by their leading words
// (CREATE [TEMP] TABLE, CREATE POPULATION, any other CREATE, USE POPULATION,
// LOAD DATA, MOVEDATA, <EXTERNALDATA, <BESPOKEDATA); a data set for SELECT
// and for WITH ... SELECT; an execute statement for INSERT, UPDATE, DELETE
// (with or without WITH ...), for the statements that change the database's
// objects, settings or files (RECREATE, ALTER, DROP, GRANT, REVOKE, VACUUM,
// ATTACH, DETACH, REINDEX, PRAGMA), and for any other text with an INSERT,
// UPDATE or DELETE word; otherwise not set (the run refuses it unsent).
TStatementType StatementTypeOfSQL(const std::string& text);

// What a MOVEDATA statement asks the data pump to do.
struct TDataPumpArgs {
  THostDataBase* SourceHost = nullptr;
  std::string SourceSQL;
  std::string TargetTable;
  std::vector<std::string> SourceColumns;
  std::vector<std::string> TargetColumns;
  int MaxRows = 0;
};

class TStatement : public TTempTableStatement {
public:
  explicit TStatement(TVexaQuery* query);
  ~TStatement() override;
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Run state and identity that callers set directly.
  bool Done = false;
  std::string StatementName;
  // Set from the SQL; the preprocessor may set stCreatePopulationIndex.
  TStatementType StatementType = stNotSet;
  std::string TemplateGUID;
  std::string LoadDataTable;
  std::vector<std::string> LoadDataFields;
  std::vector<std::string> LoadDataRows;
  // The table this statement's CREATE TEMP TABLE defines (owned).
  std::unique_ptr<TTempTable> TempTable;
  // The population this statement's CREATE POPULATION defines (owned).
  std::unique_ptr<TPopulation> Population;
  // The entry of the query's used populations that USE POPULATION names (not owned).
  TPopulation* UsedPopulation = nullptr;
  // The processed text is the program's own CREATE INDEX on one of the
  // query's temporary tables (set by the preprocessor, cleared by Reset).
  bool MakesTempTableIndex = false;
  // The host tables and the used populations the SQL names, found by the
  // completion list's scan of the text (not owned; valid until the next scan).
  TRefList<TVexaDBRelation> Relations;
  TRefList<TPopulation> Populations;

  TVexaQuery* GetOwnerQuery() const { return FQuery; }
  // Copies template, description, kind, SQL (kind not derived again) and
  // host; keeps Source's GUID unless a statement of this query has it.
  void Assign(const TStatement& source);

  void SetSQL(const std::string& text);
  // The SQL lines joined by CR LF.
  std::string GetSQL() const;
  std::string GetSQLOneLine() const;
  const std::vector<std::string>& GetSQLLines() const { return FSQL; }

  const std::string& GetDescription() const { return FDescription; }
  void SetDescription(const std::string& text);
  std::string GetDescriptionTag() const;
  void SetDescriptionTag(const std::string& tag);

  int GetNumber() const override;
  std::string GetCode() const;
  std::string GetCaption() const;
  std::string GetShortCaption() const;
  std::string GetProgressText() const;

  const std::string& GetGUID() const { return FGUID; }
  // Braced GUID text; empty when the GUID is not one.
  std::string GetGUIDText() const;
  void NewGUID();
  // The null GUID gives a new one instead.
  void SetGUID(const std::string& guid);

  // The primary host until another is chosen.
  THostDataBase* GetHostDataBase();
  void SetHostDataBase(THostDataBase* host);
  void SetHostByStorageName(const std::string& code);

  // The statement object on the statement's host, made on first use.
  TKsQuery& GetQuery();
  // The same, reading forward only.
  TKsQuery& GetQueryForExport();
  bool HasQuery() const { return FDBQuery != nullptr; }
  std::string GetPlan();

  // The parameters INTO VARIABLES fills, in column order (not owned).
  TQueryParamRefList& GetResultParams();
  // The temporary tables the SQL names (not owned).
  TTempTableRefList& GetTempTables();
  bool TempTableCreated() const;
  bool ContainsText(const std::string& text) const;
  // The query parameter whose token surrounds the 1-based position, with the
  // 0-based offsets of its "$" and just after its closing "$".
  TQueryParameter* FindParameterAt(int position, int& startPos, int& endPos) const;

  // Back to the state before a run; tables this statement made are dropped
  // and the later statements that use them must run again. A table the host
  // refuses to drop becomes a warning of the query's run.
  void Reset();
  // Closes and unprepares the statement's dataset, so that nothing of it
  // keeps a table in use.
  void CloseQuery();
  // The run of a USE POPULATION statement: the used population must be current.
  void CheckPopulation();
  // Puts the columns of the open result into the result parameters.
  void StoreResults();
  // Reads a MOVEDATA text into the data pump's arguments.
  TDataPumpArgs ParseDataPump(const std::string& text);
  // Moves the data of a MOVEDATA text through the data pump of the
  // statement object; errors are raised as "Error performing data move for
  // <name>" + CR LF + the message.
  void RunDataPump(const std::string& text);
  // The statement a LOAD DATA row is sent as (its lines).
  std::vector<std::string> LoadDataInsert(const std::string& row) const;
  void RunLoadData();

private:
  TVexaQuery* FQuery;
  std::string FDescription;
  std::string FGUID;
  THostDataBase* FHostDataBase = nullptr;
  std::vector<std::string> FSQL;
  std::unique_ptr<TKsQuery> FDBQuery;
  std::unique_ptr<TQueryParamRefList> FResultParams;
  std::unique_ptr<TTempTableRefList> FTempTables;
};

class TStatementList {
public:
  explicit TStatementList(TVexaQuery* query);
  ~TStatementList();
  TStatementList(const TStatementList&) = delete;
  TStatementList& operator=(const TStatementList&) = delete;

  void Add(std::unique_ptr<TStatement> statement);
  TStatement& AddNew();
  TStatement& InsertNew(int index);
  TStatement& InsertCopy(int index, const TStatement& source);
  // Frees the statement and renames the others by position; raises "List
  // index out of bounds (<index>)" for an index outside the list.
  void Delete(int index);
  int DeleteByTemplateGUID(const std::string& guid);
  // Nothing happens unless both indexes are inside the list.
  void Move(int curIndex, int newIndex);
  static void SetDefaultName(TStatement& statement, int index);
  void Clear();

  // Raises "List index out of bounds (<index>)".
  TStatement* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TStatement* Last() const { return FItems.Last(); }
  int IndexOf(const TStatement* statement) const { return FItems.IndexOf(statement); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  TStatement* FindByName(const std::string& name) const;
  TStatement* FindByGUID(const std::string& guid) const;
  bool ContainsGUID(const std::string& guid) const;
  int CountGUID(const std::string& guid) const;
  bool FindDuplicateGUIDs(std::string& text) const;
  void ClearTemplateGUIDs();
  bool AnyContains(const std::string& text) const;
  // Adds every statement's tag to the sorted tag list and returns it.
  const std::vector<std::string>& GetDescriptionTags();

private:
  void RenameFrom(int index);

  TVexaQuery* FQuery;
  std::vector<std::string> FTags;
  TOwningList<TStatement> FItems;
};
