#include "hostdb/uKsQuery.h"

#include "hostdb/ksClientDataSetXML.h"

#include <map>

#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uIBFuncs.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uRvnDataService.h"

namespace {

[[noreturn]] void NotDefined(const char* operation) {
  throw Exception(std::string("DBInterface not defined for ") + operation);
}

std::string JoinSQL(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

} // namespace

// ---------------------------------------------------------------------------

void TKsParams::SetParamValue(int index, const Variant& value) {
  switch (FQuery.Kind("SetParamValue")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    FQuery.Statement().SetParamValue(index, value);
    FQuery.FParamValues[index] = value;
    break;
  default:
    NotDefined("SetParamValue");
  }
}

// ---------------------------------------------------------------------------
// Construction and targeting

TKsQuery::TKsQuery(THostDataBase& host) : FHost(&host), FParams(*this) {
  CreateDataset(true);
}

TKsQuery::~TKsQuery() = default;

void TKsQuery::CreateDataset(bool initialDirection) {
  if (FHost->Interface == dbiRemote) {
    FDataName = FHost->DataName;
    FClientDataSet = std::make_unique<TClientDataSet>();
  }
  // A new statement of every kind starts scrollable; queries made for
  // statements are made one-directional at once.
  FUniDirectional = false;
  if (initialDirection) SetUniDirectional(true);
}

void TKsQuery::FreeDatasets() {
  FClientDataSet.reset();
  FRows.reset();
  FStatement.reset();
  FPreparedText.clear();
  FParamValues.clear();
  FRan = false;
  FRecordCount = 0;
  FCalcFieldsPrepared = false;
}

void TKsQuery::SetHost(THostDataBase& host) {
  FreeDatasets();
  FHost = &host;
  CreateDataset(false);
}

int TKsQuery::Kind(const char* operation) const {
  const int kind = FHost->Interface;
  if (kind < dbiBDE || kind > dbiRemote) NotDefined(operation);
  return kind;
}

int TKsQuery::GetIntDBType() const {
  return FHost->IntDBType;
}

// ---------------------------------------------------------------------------
// SQL text

std::vector<std::string>& TKsQuery::GetSQL() {
  Kind("GetSQL");
  return FSQL;
}

void TKsQuery::SetSQL(const std::vector<std::string>& lines) {
  switch (Kind("GetSQL")) {
  case dbiADO:
  case dbiRemote: {
    const std::string text = ConvertSQLForServer(lines);
    FSQL.clear();
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
      FSQL.push_back(text.substr(from, at - from));
    FSQL.push_back(text.substr(from));
    break;
  }
  default:
    FSQL = lines;
    break;
  }
}

std::string TKsQuery::ConvertSQLForServer(const std::vector<std::string>& lines) const {
  return ::ConvertSQLForServer(lines, GetIntDBType());
}

std::string TKsQuery::SQLText() const {
  return JoinSQL(FSQL);
}

TDBConnection& TKsQuery::Connection() {
  switch (FHost->Interface) {
  case dbiBDE:
    return FHost->GetBDEDatabase();
  case dbiInterBase:
    return FHost->GetIBDatabase();
  case dbiADO:
    return FHost->GetADOConnection();
  default:
    throw Exception("DBInterface not defined for a statement");
  }
}

TDBStatement& TKsQuery::Statement() {
  const std::string text = SQLText();
  if (!FStatement || text != FPreparedText) {
    FRows.reset();
    FStatement.reset();
    FPreparedText.clear();
    FParamValues.clear();
    FCalcFieldsPrepared = false;
    FStatement = Connection().Prepare(text);
    FPreparedText = text;
  }
  return *FStatement;
}

// Some ODBC drivers (SQLite's, reading row by row) lose the first row when a
// prepared statement runs a second time, so each run of an ODBC query gets a
// fresh statement with the parameter values given so far.
void TKsQuery::RenewODBCStatement() {
  if (FHost->Interface != dbiADO || !FStatement || FPreparedText != SQLText()) return;
  std::map<int, Variant> values = std::move(FParamValues);
  FRows.reset();
  FStatement.reset();
  FStatement = Connection().Prepare(FPreparedText);
  for (const auto& [index, value] : values)
    FStatement->SetParamValue(index, value);
  FParamValues = std::move(values);
  if (FCalcFieldsPrepared) ApplyCalcFields(*FStatement);
}

bool TKsQuery::StatementActive() const {
  return FRows ? FRows->GetActive() : FStatement && FStatement->GetActive();
}

// ---------------------------------------------------------------------------
// Running

void TKsQuery::OpenStatement() {
  if (FRan) RenewODBCStatement();
  FRan = true;
  TDBStatement& statement = Statement();
  FRows.reset();
  statement.Open();
  if (!FUniDirectional) {
    auto rows = std::make_unique<TClientDataSet>();
    rows->LoadFromDataSet(statement);
    statement.Close();
    FRows = std::move(rows);
  }
}

void TKsQuery::Open() {
  switch (Kind("Open")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    OpenStatement();
    break;
  default:
    if (!FClientDataSet) FClientDataSet = std::make_unique<TClientDataSet>();
    if (HasFunctions()) {
      std::vector<std::string> callTexts;
      for (int i = 0; i < FunctionList->GetCount(); ++i)
        callTexts.push_back(FunctionList->GetItem(i).CallText());
      try {
        RvnDataService().GetDatasetEx(FDataName, SQLText(), FunctionList->AuthorityName(),
                                      FunctionList->AuthorityId(), GetIntDBType(), callTexts,
                                      *FClientDataSet);
      } catch (const std::exception& e) {
        RaiseWithMessage(std::string("Error Getting remote dataset with functions\r\n") + e.what(), e);
      }
      break;
    }
    RvnDataService().GetDataset(FDataName, SQLText(), *FClientDataSet);
    break;
  }
}

void TKsQuery::Execute(bool withTransaction) {
  switch (Kind("ExecSQL")) {
  case dbiBDE:
  case dbiADO:
    if (FRan) RenewODBCStatement();
    FRan = true;
    Statement().Execute();
    break;
  case dbiInterBase: {
    TDBConnection& database = FHost->GetIBDatabase();
    TDBStatement& statement = Statement();
    if (!withTransaction) {
      statement.Execute();
      break;
    }
    if (!database.InTransaction()) database.StartTransaction();
    statement.Execute();
    IBCommit(database);
    break;
  }
  default:
    RvnDataService().ExecSQL(FDataName, SQLText());
    break;
  }
}

void TKsQuery::ExecSQL() {
  Execute(true);
}

void TKsQuery::ExecSQLNoTransaction() {
  Execute(false);
}

void TKsQuery::Prepare() {
  switch (Kind("Prepare")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    Statement();
    break;
  default:
    if (!FClientDataSet) FClientDataSet = std::make_unique<TClientDataSet>();
    FClientDataSet->Close();
    break;
  }
}

void TKsQuery::Close() {
  FClientDataSet.reset();
  FRows.reset();
  if (FStatement) FStatement->Close();
  FRecordCount = 0;
}

void TKsQuery::Unprepare() {
  Close();
  FStatement.reset();
  FPreparedText.clear();
  FRan = false;
  FCalcFieldsPrepared = false;
}

void TKsQuery::StartTransaction() {
  if (FHost->Interface != dbiInterBase) return;
  TDBConnection& database = FHost->GetIBDatabase();
  if (database.InTransaction()) IBCommit(database);
  if (!database.InTransaction()) database.StartTransaction();
}

void TKsQuery::Commit() {
  if (FHost->Interface != dbiInterBase) return;
  TDBConnection& database = FHost->GetIBDatabase();
  if (database.InTransaction()) IBCommit(database);
}

void TKsQuery::Rollback() {
  if (FHost->Interface != dbiInterBase) return;
  TDBConnection& database = FHost->GetIBDatabase();
  if (database.InTransaction()) database.Rollback();
}

// ---------------------------------------------------------------------------
// Rows and fields

TDataSet& TKsQuery::GetDataset() {
  if (FClientDataSet) return *FClientDataSet;
  switch (Kind("GetDataset")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    if (FRows) return *FRows;
    return Statement();
  default:
    FClientDataSet = std::make_unique<TClientDataSet>();
    return *FClientDataSet;
  }
}

bool TKsQuery::GetActive() {
  if (FClientDataSet) return FClientDataSet->GetActive();
  switch (Kind("GetActive")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    return StatementActive();
  default:
    return false;
  }
}

bool TKsQuery::Eof() {
  return GetDataset().Eof();
}

void TKsQuery::Next() {
  GetDataset().Next();
}

bool TKsQuery::IsEmpty() {
  return GetDataset().IsEmpty();
}

const TFieldDefs& TKsQuery::GetFields() {
  return GetDataset().GetFieldDefs();
}

const Variant& TKsQuery::FieldByName(std::string_view name) {
  return GetDataset().FieldByName(name);
}

bool TKsQuery::Locate(std::string_view keyFields, const Variant& keyValues, unsigned options) {
  auto* rows = dynamic_cast<TClientDataSet*>(&GetDataset());
  if (!rows) throw Exception("Locate needs a scrollable dataset");
  return rows->Locate(keyFields, keyValues, options);
}

TDataSet* TKsQuery::GetGridDataset() {
  if (FClientDataSet) return FClientDataSet.get();
  switch (Kind("GetGridDataset")) {
  case dbiBDE:
    return &GetDataset();
  case dbiInterBase:
  case dbiADO:
    if (FUniDirectional) {
      Close();
      FUniDirectional = false;
    }
    if (!StatementActive()) OpenStatement();
    return &GetDataset();
  default:
    return nullptr;
  }
}

// Counting needs every row: a forward-only statement is opened again with its
// rows read into memory, standing on the first row as a fresh open does.
int TKsQuery::GetRecordCount() {
  if (FRecordCount != 0) return FRecordCount;
  if (FClientDataSet) {
    FRecordCount = FClientDataSet->RecordCount();
    return FRecordCount;
  }
  switch (Kind("GetRecordCount")) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    if (!FRows) {
      const bool uniDirectional = FUniDirectional;
      FUniDirectional = false;
      try {
        OpenStatement();
      } catch (...) {
        FUniDirectional = uniDirectional;
        throw;
      }
      // Desktop and ADO statements keep their direction; InterBase ones stay scrollable.
      if (FHost->Interface != dbiInterBase) FUniDirectional = uniDirectional;
    }
    FRecordCount = FRows ? FRows->RecordCount() : 0;
    return FRecordCount;
  default:
    // A remote query holds no rows before it opens and after it closes.
    return 0;
  }
}

std::string TKsQuery::GetPlan() {
  if (FClientDataSet) return {};
  switch (Kind("GetPlan")) {
  case dbiInterBase:
    return Statement().GetPlan();
  default:
    return {};
  }
}

void TKsQuery::LoadFromFile(const std::string& fileName) {
  if (!FClientDataSet) FClientDataSet = std::make_unique<TClientDataSet>();
  FClientDataSet->Close();
  LoadClientDataSetFromFile(*FClientDataSet, fileName);
}

// ---------------------------------------------------------------------------
// Cursor direction

bool TKsQuery::GetUniDirectional() {
  switch (FHost->Interface) {
  case dbiBDE:
  case dbiInterBase:
  case dbiADO:
    return FUniDirectional;
  default:
    // A client dataset moves both ways.
    return false;
  }
}

void TKsQuery::SetUniDirectional(bool flag) {
  if (FClientDataSet ? FClientDataSet->GetActive() : StatementActive()) Close();
  switch (FHost->Interface) {
  case dbiBDE:
  case dbiInterBase:
    // These statements only ever become scrollable for a grid or a count.
    FUniDirectional = true;
    break;
  case dbiADO:
    FUniDirectional = flag;
    break;
  default:
    break;
  }
}

// ---------------------------------------------------------------------------
// Calculated fields

void TKsQuery::AddFunction(const std::string& callText, const std::string& authorityName,
                           int64_t authorityId) {
  if (!FunctionList)
    FunctionList = std::make_unique<TQueryFuncList>(authorityName, authorityId, GetIntDBType());
  if (!FunctionList->AddFunction(callText)) throw Exception("Function : " + callText + " not found");
}

bool TKsQuery::HasFunctions() const {
  return FunctionList && FunctionList->GetCount() > 0;
}

TQueryFuncList& TKsQuery::GetFunctionList() {
  if (!FunctionList) throw Exception("Functionlist not assigned in TKsQuery");
  return *FunctionList;
}

void TKsQuery::ClearFunctions() {
  if (FunctionList) FunctionList->Clear();
}

void TKsQuery::CalcFields(TDataSet& dataSet) {
  if (FunctionList) FunctionList->CalcFields(dataSet);
}

void TKsQuery::ApplyCalcFields(TDataSet& dataSet) {
  for (const std::string& name : FunctionList->GetCalcFieldNames())
    dataSet.SetFieldCalculated(dataSet.FieldIndex(name));
  dataSet.OnCalcFields = [this](TDataSet& rows) { CalcFields(rows); };
}

// The statement keeps its column definitions from one open to the next, so
// the output columns are switched over on the statement itself; its rows
// then carry the computed values wherever they are read or copied.
void TKsQuery::PrepareCalculatedFields() {
  if (Kind("PrepareCalculatedFields") == dbiRemote) return;
  if (!FunctionList) throw Exception("Function list not assigned");
  FieldList.clear();
  Open();
  for (const TFieldDef& def : GetDataset().GetFieldDefs())
    FieldList.push_back(std::make_unique<TQueryField>(def.Name, def.DataType, def.Required, def.Size));
  Close();
  ApplyCalcFields(Statement());
  FCalcFieldsPrepared = true;
}

void TKsQuery::RunWithCalculatedFields() {
  RunInsertSelectWithCalcFields(*this);
}

// ---------------------------------------------------------------------------
// Data steps

void TKsQuery::RunExternalData(const std::string& requestXML) {
  throw Exception("Error Getting external data :\r\nExternal data steps are not available\r\n" + requestXML);
}

void TKsQuery::RunBespokeData(const std::string& stepXML) {
  throw Exception("Error Getting bespoke data :\r\nBespoke data steps are not available\r\n" + stepXML);
}
