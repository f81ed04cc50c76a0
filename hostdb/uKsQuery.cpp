/*
 * Runs a query by passing calls on to an access object that the host supplies, and keeps here what
 * the kinds of host share: the SQL lines, an optional client dataset, the remembered row count and
 * the calculated-field list. CurrentAccess hands out the access object and makes it anew when the
 * host's access owner has changed; Access does the same but raises when there is none. Rows come
 * from the client dataset when one exists, otherwise from the access object, so closing has to
 * drop both. The data steps at the end build on this: PumpData reads through a second query while
 * this one inserts, and the external and bespoke steps start a request and poll it until it ends.
 */
#include "hostdb/uKsQuery.h"

#include "hostdb/ksClientDataSetXML.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <pugixml.hpp>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uBespokeData.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsCalcColumns.h"
#include "hostdb/uQueryFunc.h"
#include "hostdb/uRvnDataService.h"
#include "platform/hostif/uHostSystemInterface.h"

namespace {

[[noreturn]] void NotDefined(const char* operation) {
  throw Exception(std::string("DBInterface not defined for ") + operation);
}

// The break goes between lines and never after the last: "SELECT A" and "FROM T" give "SELECT
// A\r\nFROM T", and an empty list gives an empty text.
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

// Making the dataset has a lasting effect: once it exists, GetDataset, GetActive and
// GetRecordCount use it instead of the access object, until Close or FreeDatasets drops it.
TClientDataSet& TQueryAccess::ClientDataSet() {
  if (!FQuery.FClientDataSet) FQuery.FClientDataSet = std::make_unique<TClientDataSet>();
  return *FQuery.FClientDataSet;
}

void TQueryAccess::LoadRows(TClientDataSet& rows, TDataSet& source) {
  // Cleared before the load, so that a load that raises does not leave the answer of an earlier
  // run behind.
  FQuery.FetchLimitPassed = false;
  rows.LoadFromDataSet(source, FQuery.FetchRowLimit);
  // Must follow the load, since it asks where the source stopped. With a limit of 100 and 250 rows
  // the source is not at its end, so the flag is set; with the limit at -1 the first test fails
  // and it stays false.
  FQuery.FetchLimitPassed = FQuery.FetchRowLimit >= 0 && !source.Eof();
}

void TQueryAccess::SetDataName(const std::string& dataName) {
  FQuery.FDataName = dataName;
}

// ---------------------------------------------------------------------------
// Construction and targeting

TKsQuery::TKsQuery(THostDataBase& host) : FHost(&host), FParams(*this) {
  CreateDataset(true);
}

// Defined here because the header only forward-declares types held by the unique_ptr members, and
// deleting those objects needs the full types.
TKsQuery::~TKsQuery() = default;

// A new statement of every kind starts scrollable; queries made for
// statements are made one-directional at once.
void TKsQuery::CreateDataset(bool initialDirection) {
  FAccess.reset();
  // The owner is remembered so that CurrentAccess can notice a change of kind. Without an owner
  // the query is left with no access object and nothing is raised; the error comes from the first
  // call that goes through Access.
  FAccessOwner = FHost->FindAccess();
  if (!FAccessOwner) return;
  FAccess = FAccessOwner->NewQueryAccess(*this);
  if (initialDirection) FAccess->SetUniDirectional(true);
}

// Empties the access object but keeps it; replacing it is the task of CreateDataset. A count of 0
// stands for "not counted yet".
void TKsQuery::FreeDatasets() {
  FClientDataSet.reset();
  if (FAccess) FAccess->Reset();
  FRecordCount = 0;
}

void TKsQuery::SetHost(THostDataBase& host) {
  // The old datasets are released before the host changes, while FHost still names the host they
  // were made for.
  FreeDatasets();
  FHost = &host;
  CreateDataset(false);
}

TQueryAccess* TKsQuery::CurrentAccess() {
  THostAccess* owner = FHost->FindAccess();
  if (!owner) return nullptr;
  if (owner != FAccessOwner || !FAccess) {
    // The direction has to be read first, because CreateDataset destroys the object that knows it.
    // Making the object anew also drops the client dataset and its rows, while the SQL lines stay.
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

TSQLDialect TKsQuery::Dialect() const {
  return FHost->Access().Dialect();
}

int TKsQuery::GetIntDBType() const {
  return Dialect().IntDBType();
}

// ---------------------------------------------------------------------------
// SQL text

std::vector<std::string>& TKsQuery::GetSQL() {
  // Called for its check alone: it raises when the host has no access object. Edits made through
  // the returned reference skip the conversion that SetSQL applies.
  Access("GetSQL");
  return FSQL;
}

void TKsQuery::SetSQL(const std::vector<std::string>& lines) {
  if (!Access("GetSQL").ConvertsSQL()) {
    FSQL = lines;
    return;
  }
  // The conversion works on the whole text, so its result is cut into lines again at each CR LF.
  // "A\r\nB" gives "A", the search goes on at position 3, and the rest, "B", is added after the
  // loop. That last step also keeps a text without any break, even an empty one, as one line.
  const std::string text = ConvertSQLForServer(lines);
  FSQL.clear();
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    FSQL.push_back(text.substr(from, at - from));
  FSQL.push_back(text.substr(from));
}

std::string TKsQuery::ConvertSQLForServer(const std::vector<std::string>& lines) const {
  // The leading "::" selects the free function; without it the name would find this member, which
  // does not take a dialect.
  return ::ConvertSQLForServer(lines, Dialect());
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

// Uses FAccess directly instead of CurrentAccess, so closing never makes a new access object. The
// SQL and the access object remain, so the query can be opened again.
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
  // Unlike Open or ExecSQL, the three transaction calls do nothing when the host has no access
  // object.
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
  // Tested before Access is called, so rows loaded from a file can be read even on a host without
  // an access object, and this call cannot replace the access object and drop them.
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
  // The cast is made on the address so that another kind of dataset gives null and the error
  // below, not a bad_cast.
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
  // An existing client dataset is closed and filled again, not replaced, so a reference to it that
  // a caller holds still points at a live object.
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
  // Open rows are closed before the direction changes. When there is a client dataset its state
  // alone decides, otherwise that of the statement. The access pointer stays valid across Close,
  // which does not replace the object.
  if (FClientDataSet ? FClientDataSet->GetActive() : access && access->StatementActive()) Close();
  if (access) access->SetUniDirectional(flag);
}

// ---------------------------------------------------------------------------
// Calculated fields

void TKsQuery::AddFunction(const std::string& callText, const std::string& authorityName,
                           int64_t authorityId) {
  // The authority and database kind are fixed when the list is made; while a list exists, the
  // authority passed with later calls has no effect.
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

// The list object itself is kept, so GetFunctionList and OpenWithCalculatedFields, which test only
// for the object, still accept the query; HasFunctions goes by the count.
void TKsQuery::ClearFunctions() {
  if (FunctionList) FunctionList->Clear();
}

void TKsQuery::CalcFields(TDataSet& dataSet) {
  if (FunctionList) FunctionList->CalcFields(dataSet);
}

void TKsQuery::PrepareCalculatedFields() {
  Access("PrepareCalculatedFields").PrepareCalculatedFields();
}

void TKsQuery::OpenWithCalculatedFields() {
  if (!FunctionList) throw Exception("Function list not assigned");
  Access("Open").OpenWithCalculatedFields();
}

void TKsQuery::RunWithCalculatedFields() {
  RunInsertSelectWithCalcFields(*this);
}

void TKsQuery::InsertCalculatedRows() {
  Access("RunWithCalculatedFields").InsertCalculatedRows();
}

// ---------------------------------------------------------------------------
// Data steps

namespace {

// Rows between the commits of a data pump into an InterBase host.
constexpr int PumpCommitRows = 500;
// Waits between status polls.
constexpr int HostPollMilliseconds = 1000;
// The cancel flag is looked at once per wait, so a cancel of a remote request can take about this
// long to be passed on.
constexpr int RemotePollMilliseconds = 5000;

// How long a step keeps polling after a cancel before it gives up on the other party.
int CancelWaitMilliseconds() {
  // Text that is no number counts as 60. The seconds are limited to 0 to 86400 before the result
  // is narrowed: the largest value, 86,400,000 milliseconds, fits an int.
  const int64_t seconds = StrToIntDef(Trim(InstallSetting("DataStepCancelWait", "60")), 60);
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(seconds, int64_t{24} * 3600)) * 1000);
}

// The polling of a request until the other party reports an end (status 1;
// 2 and 3 raise their message). A cancel is passed on once; from then on the
// waits are counted and bounded.
void WaitForRequest(TKsQuery& query, int pollMilliseconds, const std::function<void()>& cancel,
                    const std::function<int(std::string&)>& status, const char* what) {
  bool cancelAsked = false;
  int waitedAfterCancel = 0;
  const int cancelLimit = CancelWaitMilliseconds();
  for (;;) {
    // Messages are handled just before the flag is tested, so a cancel set while handling them is
    // acted on in the same pass.
    ProcessMessages();
    if (query.Cancelled && !cancelAsked) {
      cancel();
      cancelAsked = true;
    }
    // With a limit of 60 seconds and polls of 1000 ms, 60 more waits follow the cancel before this
    // raises; with polls of 5000 ms, 12. A limit of 0 raises right after the cancel, without
    // another status call. Only the pauses are counted, not the time spent in the status calls.
    if (cancelAsked && waitedAfterCancel >= cancelLimit)
      throw Exception(std::string(what) + " cancelled: no end was reported within " +
                      IntToStr(cancelLimit / 1000) + " seconds of the cancel");
    Pause(pollMilliseconds);
    if (cancelAsked) waitedAfterCancel += pollMilliseconds;
    std::string message;
    const int result = status(message);
    // A status other than 1, 2 or 3 keeps the loop going.
    if (result == 1) return;
    if (result == 2 || result == 3) throw Exception(message);
  }
}

TQuorinParams& StepParams() {
  return RequiredQuorinParams();
}

} // namespace

// The query itself becomes the insert statement: its own SQL is overwritten and stays so
// afterwards, while a second query reads the source.
void TKsQuery::PumpData(THostDataBase& sourceHost, const std::string& sourceSQL,
                        const std::string& targetTable, const std::vector<std::string>& sourceFields,
                        const std::vector<std::string>& targetFields, int maxRows) {
  if (FHost->Access().RunsOnDataService()) {
    RvnDataService().PumpData(sourceHost.DataName, FHost->DataName, sourceSQL, targetTable, sourceFields,
                              targetFields, maxRows);
    return;
  }
  KestrinLog().Log("Starting datapump", lmGeneral, llTrace);
  // Asked once, so that starting, batch commits and the final commit all follow the same answer.
  const bool inTransaction = FHost->Access().PumpsInTransaction();
  auto source = std::make_unique<TKsQuery>(sourceHost);
  // Shared by the normal and the failing end. It commits in both cases, which is why rows inserted
  // before an error stay, and it frees the source query last.
  auto finish = [&] {
    if (inTransaction) Commit();
    KestrinLog().Log("Ended datapump", lmGeneral, llTrace);
    source.reset();
  };
  try {
    if (inTransaction) StartTransaction();
    source->SetUniDirectional(true);
    source->SetSQL(SplitLines(sourceSQL));
    source->Open();
    TDataSet& rows = source->GetDataset();
    const int sourceCount = rows.FieldCount();
    // Without target fields the count is the source's own, so the columns are always matched by
    // position. If the source has 5 columns and there are two target fields, the source fields "B"
    // and "D" are looked up and give, say, indexes 1 and 3. When the counts agree, sourceFields is
    // not looked at.
    const int count = targetFields.empty() ? sourceCount : static_cast<int>(targetFields.size());
    std::vector<int> columns(static_cast<std::size_t>(count));
    if (sourceCount == count) {
      for (int i = 0; i < count; ++i)
        columns[static_cast<std::size_t>(i)] = i;
    } else {
      if (static_cast<int>(sourceFields.size()) != count)
        throw Exception("Destination field count " + IntToStr(count) + " must match source count " +
                        IntToStr(static_cast<int64_t>(sourceFields.size())));
      for (int i = 0; i < count; ++i) {
        const int index = rows.FieldIndex(Trim(sourceFields[static_cast<std::size_t>(i)]));
        if (index < 0) throw Exception("Field '" + sourceFields[static_cast<std::size_t>(i)] + "' not found");
        columns[static_cast<std::size_t>(i)] = index;
      }
    }
    // For table T with target fields A and B the lines read "INSERT INTO T", "( ", "A,", "B ) ",
    // "Values (", ":Params0,", ":Params1 )". The last entry of each list is written outside its
    // loop because it takes the bracket instead of a comma.
    std::vector<std::string> insert{"INSERT INTO " + targetTable};
    if (!targetFields.empty()) {
      insert.push_back("( ");
      for (std::size_t i = 0; i + 1 < targetFields.size(); ++i)
        insert.push_back(targetFields[i] + ",");
      insert.push_back(targetFields.back() + " ) ");
    }
    insert.push_back("Values (");
    for (int i = 0; i + 1 < count; ++i)
      insert.push_back(":Params" + IntToStr(i) + ",");
    insert.push_back(":Params" + IntToStr(count - 1) + " )");
    SetSQL(insert);

    int inserted = 0;
    for (; !rows.Eof(); rows.Next()) {
      for (int i = 0; i < count; ++i)
        FParams.SetParamValue(i, rows.FieldValue(columns[static_cast<std::size_t>(i)]));
      // ExecSQL would bring its own transaction handling to each row and defeat the commits in
      // batches below.
      ExecSQLNoTransaction();
      ++inserted;
      // Tested before the batch commit, so a pump that stops at its limit leaves the last commit
      // to finish. Without a limit, 1200 rows are committed after 500, after 1000 and, for the
      // remaining 200, in finish.
      if (maxRows > 0 && inserted >= maxRows) break;
      if (inTransaction && inserted % PumpCommitRows == 0) {
        Commit();
        StartTransaction();
      }
    }
  } catch (...) {
    // An error while finishing is only logged, so that the rethrow below still reports the one
    // that stopped the pump.
    try {
      finish();
    } catch (const std::exception& e) {
      KestrinLog().Log("Ended datapump", lmGeneral, llError, e.what());
    }
    throw;
  }
  // Outside the try block, so a failing last commit reaches the caller and finish is not run a
  // second time.
  finish();
}

void TKsQuery::RunExternalData(const std::string& requestXML) {
  // Errors are wrapped in two layers: the inner ones name the stage that failed, the outer one
  // adds the request text.
  try {
    const bool remote = FHost->Access().RunsOnDataService();
    THostSystemInterface* hostSystem = nullptr;
    int handle = 0;
    try {
      if (remote) {
        TQuorinParams& params = StepParams();
        handle = RvnDataService().ExternalDataInit(FHost->DataName, params.ConnectionString, params.LoginName,
                                                   params.LoginPassword, requestXML);
      } else {
        hostSystem = GetHostInterface(StepParams());
        if (!hostSystem) throw Exception("The session has no host system interface");
        handle = hostSystem->ExternalDataInit(requestXML);
      }
    } catch (const std::exception& e) {
      throw Exception(std::string("ExternalDataInit Error: ") + e.what());
    }
    WaitForRequest(
        *this, remote ? RemotePollMilliseconds : HostPollMilliseconds,
        [&] {
          if (remote)
            RvnDataService().ExternalDataCancel(handle);
          else
            hostSystem->ExternalDataCancel(handle);
        },
        [&](std::string& message) {
          // Only a failing status call gets this prefix. A failure that the other party reports as
          // status 2 or 3 is raised later, in WaitForRequest, and carries its plain message.
          try {
            return remote ? RvnDataService().ExternalDataStatus(handle, message)
                          : hostSystem->ExternalDataStatus(handle, message);
          } catch (const std::exception& e) {
            throw Exception(std::string("ExternalDataStatus Error: ") + e.what());
          }
        },
        "The external data request was");
  } catch (const std::exception& e) {
    throw Exception(std::string("Error Getting external data :\r\n") + e.what() + "\r\n" + requestXML);
  }
}

void TKsQuery::RunBespokeData(const std::string& stepXML) {
  KestrinLog().Log("Running Bespoke Data", lmGeneral, llTrace, stepXML);
  pugi::xml_document document;
  document.load_string(stepXML.c_str());
  pugi::xml_node root = document.document_element();
  // A text without any element gives a null node, which tests false here.
  if (!root) throw Exception("Invalid BespokeData XML \r\n" + stepXML);
  const std::string className = root.attribute("DLL").as_string();
  KestrinLog().Log("DLL Class To Call", lmGeneral, llTrace, className);
  // A cancel left over from an earlier step would otherwise be taken as meant for this one.
  Cancelled = false;
  TQuorinParams& params = StepParams();

  if (FHost->Access().RunsOnDataService()) {
    try {
      const int handle = RvnDataService().BespokeDataInit(className, params.DataName, FHost->DataName,
                                                          params.ConnectionString, stepXML);
      // The handle does not change, so the loop is left by status 1 or by an exception; a handle
      // of 0 or less skips the polling and the step ends without an error.
      while (handle > 0) {
        ProcessMessages();
        // The service drops a cancelled request: there is nothing more to wait for.
        if (Cancelled) {
          RvnDataService().BespokeDataCancel(handle);
          throw Exception("The bespoke data request was cancelled");
        }
        Pause(RemotePollMilliseconds);
        std::string message;
        const int status = RvnDataService().BespokeDataStatus(handle, message);
        if (status == 1) break;
        if (status == 2 || status == 3) throw Exception(message);
      }
    } catch (const std::exception& e) {
      throw Exception(std::string("Error Getting bespoke data :\r\n") + e.what() + "\r\n" + stepXML);
    }
    return;
  }

  TBespokeDataDLL& bespoke = BespokeDataDLL();
  bespoke.Connect(className);
  bespoke.Login(params.DataName, params.ConnectionString);
  // Disconnects on every way out from here on. Errors are caught and logged because an exception
  // leaving a destructor would end the process.
  struct TDisconnect {
    TBespokeDataDLL& Object;
    ~TDisconnect() {
      try {
        Object.Disconnect();
      } catch (const std::exception& e) {
        KestrinLog().Log("BespokeDLLDisconnect", lmGeneral, llError, e.what());
      }
    }
  } disconnect{bespoke};
  try {
    // Without a configured output path the system's temporary directory is used. The connection
    // string passed below is that of the host found from the session parameters, not that of this
    // query's host.
    std::string outputPath = params.DefaultOutputPath;
    if (outputPath.empty()) outputPath = std::filesystem::temp_directory_path().string();
    const int handle =
        bespoke.ExternalDataInitLocal(stepXML, HostConnectionString(HostDB(params)), outputPath);
    WaitForRequest(
        *this, HostPollMilliseconds, [&] { bespoke.ExternalDataCancel(handle); },
        [&](std::string& message) {
          try {
            return bespoke.ExternalDataStatus(handle, message);
          } catch (const std::exception& e) {
            throw Exception(std::string("ExternalDataStatus Error: ") + e.what());
          }
        },
        "The bespoke data request was");
  } catch (const std::exception& e) {
    throw Exception(std::string("Error Getting external data :\r\n") + e.what() + "\r\n" + stepXML);
  }
}
