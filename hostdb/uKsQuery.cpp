#include "hostdb/uKsQuery.h"

#include "hostdb/ksClientDataSetXML.h"

#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uQueryFunc.h"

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
  FQuery.Access("SetParamValue").SetParamValue(index, value);
}

std::string TQueryAccess::SQLText() const {
  return FQuery.SQLText();
}

TClientDataSet& TQueryAccess::ClientDataSet() {
  if (!FQuery.FClientDataSet) FQuery.FClientDataSet = std::make_unique<TClientDataSet>();
  return *FQuery.FClientDataSet;
}

void TQueryAccess::SetDataName(const std::string& dataName) {
  FQuery.FDataName = dataName;
}

// ---------------------------------------------------------------------------
// Construction and targeting

TKsQuery::TKsQuery(THostDataBase& host) : FHost(&host), FParams(*this) {
  CreateDataset(true);
}

TKsQuery::~TKsQuery() = default;

// A new statement of every kind starts scrollable; queries made for
// statements are made one-directional at once.
void TKsQuery::CreateDataset(bool initialDirection) {
  FAccess.reset();
  FAccessOwner = FHost->FindAccess();
  if (!FAccessOwner) return;
  FAccess = FAccessOwner->NewQueryAccess(*this);
  if (initialDirection) FAccess->SetUniDirectional(true);
}

void TKsQuery::FreeDatasets() {
  FClientDataSet.reset();
  if (FAccess) FAccess->Reset();
  FRecordCount = 0;
}

void TKsQuery::SetHost(THostDataBase& host) {
  FreeDatasets();
  FHost = &host;
  CreateDataset(false);
}

TQueryAccess* TKsQuery::CurrentAccess() {
  THostAccess* owner = FHost->FindAccess();
  if (!owner) return nullptr;
  if (owner != FAccessOwner || !FAccess) {
    const bool uniDirectional = FAccess && FAccess->GetUniDirectional();
    FreeDatasets();
    CreateDataset(false);
    if (uniDirectional) FAccess->SetUniDirectional(true);
  }
  return FAccess.get();
}

TQueryAccess& TKsQuery::Access(const char* operation) {
  TQueryAccess* access = CurrentAccess();
  if (!access) NotDefined(operation);
  return *access;
}

int TKsQuery::GetIntDBType() const {
  return FHost->IntDBType;
}

// ---------------------------------------------------------------------------
// SQL text

std::vector<std::string>& TKsQuery::GetSQL() {
  Access("GetSQL");
  return FSQL;
}

void TKsQuery::SetSQL(const std::vector<std::string>& lines) {
  if (!Access("GetSQL").ConvertsSQL()) {
    FSQL = lines;
    return;
  }
  const std::string text = ConvertSQLForServer(lines);
  FSQL.clear();
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    FSQL.push_back(text.substr(from, at - from));
  FSQL.push_back(text.substr(from));
}

std::string TKsQuery::ConvertSQLForServer(const std::vector<std::string>& lines) const {
  return ::ConvertSQLForServer(lines, GetIntDBType());
}

std::string TKsQuery::SQLText() const {
  return JoinSQL(FSQL);
}

// ---------------------------------------------------------------------------
// Running

void TKsQuery::Open() {
  Access("Open").Open();
}

void TKsQuery::OpenWithAllRows() {
  Access("Open").OpenWithAllRows();
}

void TKsQuery::ExecSQL() {
  Access("ExecSQL").Execute(true);
}

void TKsQuery::ExecSQLNoTransaction() {
  Access("ExecSQL").Execute(false);
}

void TKsQuery::Prepare() {
  Access("Prepare").Prepare();
}

void TKsQuery::Close() {
  FClientDataSet.reset();
  if (FAccess) FAccess->Close();
  FRecordCount = 0;
}

void TKsQuery::Unprepare() {
  Close();
  if (FAccess) FAccess->Unprepare();
}

void TKsQuery::StartTransaction() {
  if (TQueryAccess* access = CurrentAccess()) access->StartTransaction();
}

void TKsQuery::Commit() {
  if (TQueryAccess* access = CurrentAccess()) access->Commit();
}

void TKsQuery::Rollback() {
  if (TQueryAccess* access = CurrentAccess()) access->Rollback();
}

// ---------------------------------------------------------------------------
// Rows and fields

TDataSet& TKsQuery::GetDataset() {
  if (FClientDataSet) return *FClientDataSet;
  return Access("GetDataset").GetDataset();
}

bool TKsQuery::GetActive() {
  if (FClientDataSet) return FClientDataSet->GetActive();
  return Access("GetActive").GetActive();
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
  return Access("GetGridDataset").GetGridDataset();
}

int TKsQuery::GetRecordCount() {
  if (FRecordCount != 0) return FRecordCount;
  if (FClientDataSet) {
    FRecordCount = FClientDataSet->RecordCount();
    return FRecordCount;
  }
  FRecordCount = Access("GetRecordCount").CountRecords();
  return FRecordCount;
}

std::string TKsQuery::GetPlan() {
  if (FClientDataSet) return {};
  return Access("GetPlan").GetPlan();
}

void TKsQuery::LoadFromFile(const std::string& fileName) {
  if (!FClientDataSet) FClientDataSet = std::make_unique<TClientDataSet>();
  FClientDataSet->Close();
  LoadClientDataSetFromFile(*FClientDataSet, fileName);
}

// ---------------------------------------------------------------------------
// Cursor direction

bool TKsQuery::GetUniDirectional() {
  TQueryAccess* access = CurrentAccess();
  return access && access->GetUniDirectional();
}

void TKsQuery::SetUniDirectional(bool flag) {
  TQueryAccess* access = CurrentAccess();
  if (FClientDataSet ? FClientDataSet->GetActive() : access && access->StatementActive()) Close();
  if (access) access->SetUniDirectional(flag);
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

void TKsQuery::PrepareCalculatedFields() {
  Access("PrepareCalculatedFields").PrepareCalculatedFields();
}

void TKsQuery::RunWithCalculatedFields() {
  RunInsertSelectWithCalcFields(*this);
}

void TKsQuery::InsertCalculatedRows() {
  Access("RunWithCalculatedFields").InsertCalculatedRows();
}

// ---------------------------------------------------------------------------
// Data steps

void TKsQuery::RunExternalData(const std::string& requestXML) {
  throw Exception("Error Getting external data :\r\nExternal data steps are not available\r\n" + requestXML);
}

void TKsQuery::RunBespokeData(const std::string& stepXML) {
  throw Exception("Error Getting bespoke data :\r\nBespoke data steps are not available\r\n" + stepXML);
}
