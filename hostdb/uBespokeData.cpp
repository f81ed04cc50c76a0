/*
 * Carries a bespoke request from provider to database tables. Connect, Login and
 * ExternalDataInitLocal come in that order; after that the caller's repeated ExternalDataStatus
 * calls drive everything. The poll that first hears 1 from the provider starts a
 * TRvnLoadDataThread, which splits the extract into one file per dataset and inserts the rows. The
 * worker touches none of TBespokeDataDLL's fields, which have no lock: it queues a callback, and
 * FinishedLoadingData moves State on from the UI thread. Providers come from a registry guarded by
 * a mutex or from a plug-in library held open by its wrapper.
 */
#include "hostdb/uBespokeData.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <pugixml.hpp>

#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/ksClientDataSetXML.h"
#include "hostdb/ksDataSetParser.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "platform/db/ksClientDataSet.h"

namespace {

const char* NotConnectedText = "Bespoke Data Class not connected";

void Trace(const std::string& message, const std::string& detail = "") {
  KestrinLog().Log(message, lmGeneral, llTrace, detail);
}

// A trace section: a line when it starts and one when it ends.
class TLogSection {
public:
  explicit TLogSection(const char* name) : FName(name) { Trace(std::string(FName) + " start"); }
  ~TLogSection() { Trace(std::string(FName) + " end"); }
  TLogSection(const TLogSection&) = delete;
  TLogSection& operator=(const TLogSection&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the section; the callers here pass string
  // literals.
  const char* FName;
};

// Built on first use, so a provider that registers itself during static initialisation finds the
// lock and the map ready.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Keys are trimmed, upper-case class names. Hold RegistryLock while using the map.
std::map<std::string, TBespokeProviderFactory>& Registry() {
  static std::map<std::string, TBespokeProviderFactory> registry;
  return registry;
}

// A provider of a plug-in library, which stays loaded while the provider lives.
class TPluginProvider : public IBespokeDataProvider {
public:
  // Takes over both the library handle and the provider object.
  TPluginProvider(void* library, IBespokeDataProvider* provider) : FLibrary(library), FProvider(provider) {}
  ~TPluginProvider() override {
    // The provider's destructor is code inside the library, so the object has to go before dlclose
    // unmaps it.
    FProvider.reset();
    dlclose(FLibrary);
  }
  bool Login(const std::string& dataName, const std::string& connectionString) override {
    return FProvider->Login(dataName, connectionString);
  }
  void Logout() override { FProvider->Logout(); }
  int ExternalDataInitLocal(const std::string& requestXML, const std::string& outputPath) override {
    return FProvider->ExternalDataInitLocal(requestXML, outputPath);
  }
  int ExternalDataStatus(int handle, std::string& message) override {
    return FProvider->ExternalDataStatus(handle, message);
  }
  void ExternalDataCancel(int handle) override { FProvider->ExternalDataCancel(handle); }
  void ExternalDataRead() override { FProvider->ExternalDataRead(); }

private:
  void* FLibrary;
  std::unique_ptr<IBespokeDataProvider> FProvider;
};

// The library the installation allows for the class; empty when none.
std::string AllowedPluginOf(const std::string& className) {
  std::vector<std::string> entries;
  SplitText(InstallSetting(BespokeProvidersSetting), ';', entries);
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    // An entry without '=' names no library and is skipped, which is how "None" allows nothing.
    // Only the first '=' splits: "A=x.so; B = /p/b=1.so" gives "/p/b=1.so" for class "b".
    if (equals == std::string::npos) continue;
    if (SameText(Trim(entry.substr(0, equals)), Trim(className))) return Trim(entry.substr(equals + 1));
  }
  return {};
}

// The element's first child whose name equals name ignoring case.
pugi::xml_node ChildIgnoreCase(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && SameText(child.name(), name)) return child;
  // The null node has no children and no attributes, so a caller can loop over the result without
  // testing it.
  return {};
}

std::string AttributeIgnoreCase(pugi::xml_node element, const char* name) {
  for (pugi::xml_attribute attribute : element.attributes())
    if (SameText(attribute.name(), name)) return attribute.value();
  // A missing attribute and an empty one look the same to the caller.
  return {};
}

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // Digits and '$' count only after the first character: "RDB$ID" and "_x1" are plain, "2ND" and
    // "Unit Price" are not. Letters outside ASCII are not plain either.
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '$'))) return false;
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Registry

void RegisterBespokeDataProvider(const std::string& className, TBespokeProviderFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  // CreateBespokeDataProvider builds its key the same way; change both together or lookups miss.
  const std::string key = UpperCase(Trim(className));
  if (factory)
    Registry()[key] = std::move(factory);
  else
    Registry().erase(key);
}

std::unique_ptr<IBespokeDataProvider> CreateBespokeDataProvider(const std::string& className) {
  // The factory is copied under the lock and called after its release. The mutex is not recursive,
  // so a factory that registers another class would otherwise deadlock.
  TBespokeProviderFactory factory;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto found = Registry().find(UpperCase(Trim(className)));
    if (found != Registry().end()) factory = found->second;
  }
  if (factory) {
    std::unique_ptr<IBespokeDataProvider> provider = factory();
    if (!provider) throw Exception("Bespoke data class '" + className + "' made no object");
    return provider;
  }
  const std::string library = className.empty() ? std::string() : AllowedPluginOf(className);
  if (library.empty()) throw Exception("Bespoke data class '" + className + "' is not registered");
  void* handle = LoadPluginLibrary(library);
  // Clears any older error, so that the text read after dlsym belongs to dlsym.
  dlerror();
  auto entry = reinterpret_cast<TBespokeProviderFunc>(dlsym(handle, BespokeProviderEntryPoint));
  if (!entry) {
    const char* reason = dlerror();
    // Copied into a string before dlclose, which may overwrite or free the loader's message. dlsym
    // can also give null without an error, hence the fallback text.
    const std::string text = reason ? reason : "entry point missing";
    dlclose(handle);
    throw Exception(std::string(BespokeProviderEntryPoint) + " not found: " + text);
  }
  IBespokeDataProvider* provider = entry();
  if (!provider) {
    dlclose(handle);
    throw Exception("Bespoke data class '" + className + "' made no object");
  }
  return std::make_unique<TPluginProvider>(handle, provider);
}

// ---------------------------------------------------------------------------
// TBespokeDataDLL

TBespokeDataDLL::TBespokeDataDLL() : FSelf(std::make_shared<TBespokeDataDLL*>(this)) {}

// The shared cell is emptied first: a finished worker may already have queued its callback, which
// then finds null and does nothing. The load is stopped next, and the provider logged out last.
// Exceptions are caught because one leaving a destructor would end the process.
TBespokeDataDLL::~TBespokeDataDLL() {
  *FSelf = nullptr;
  WaitForLoad();
  try {
    if (FProvider) FProvider->Logout();
  } catch (const std::exception& e) {
    KestrinLog().Log("BespokeDLLDisconnect", lmGeneral, llError, e.what());
  }
}

bool TBespokeDataDLL::Connect(const std::string& className) {
  TLogSection section("BespokeDLLConnect");
  WaitForLoad();
  FProvider.reset();
  try {
    FProvider = CreateBespokeDataProvider(className);
  } catch (const std::exception& e) {
    KestrinLog().Log("Unable to find Bespoke Data class", lmGeneral, llError, e.what());
    throw Exception(std::string("Unable to find Bespoke Data class\r\n") + e.what());
  }
  return true;
}

bool TBespokeDataDLL::Login(const std::string& dataName, const std::string& connectionString) {
  if (!FProvider) throw Exception(NotConnectedText);
  if (!FProvider->Login(dataName, connectionString)) {
    // After a refusal IsConnected is false, and Connect is needed before another Login.
    FProvider.reset();
    throw Exception("Bespoke Data Class Login Failed");
  }
  return true;
}

void TBespokeDataDLL::Disconnect() {
  TLogSection section("BespokeDLLDisconnect");
  WaitForLoad();
  if (!FProvider) return;
  // Moved out first, so the object counts as disconnected even when Logout raises; the local still
  // destroys the provider.
  std::unique_ptr<IBespokeDataProvider> provider = std::move(FProvider);
  provider->Logout();
}

int TBespokeDataDLL::ExternalDataInitLocal(const std::string& requestXML, const std::string& connectionString,
                                           const std::string& outputPath) {
  TLogSection section("BespokeDLLExternalDataInitLocal");
  WaitForLoad();
  // Connection string, path and request are kept because the load starts later, from a status poll
  // that does not receive them.
  ConnectionString = connectionString;
  OutputPath = outputPath;
  Trace("Output Path", outputPath);
  Trace("Processing request", requestXML);
  RequestXML = requestXML;
  // Also clears a bsLoaded or bsFailed left by the previous request, so polls go to the provider
  // again.
  State = bsRunning;
  ErrorText.clear();
  if (!FProvider) {
    KestrinLog().Log(NotConnectedText, lmGeneral, llError);
    throw Exception(NotConnectedText);
  }
  // Handles and status codes pass through 16 bits, so a provider has to keep them within -32768 to
  // 32767.
  return static_cast<int16_t>(FProvider->ExternalDataInitLocal(requestXML, outputPath));
}

int TBespokeDataDLL::ExternalDataStatus(int handle, std::string& message) {
  if (!FProvider) throw Exception(NotConnectedText);
  Trace("Ext Data Status");
  switch (State) {
  case bsRunning: {
    const int status = FProvider->ExternalDataStatus(handle, message);
    if (status != 1) return static_cast<int16_t>(status);
    // Runs once per request, since it moves State off bsRunning. If it fails at once, this poll
    // still answers 0 and the next one gives 2 with ErrorText.
    StartDataLoad();
    return 0;
  }
  case bsLoading:
    // State changes only when the queued callback runs, so a caller that polls without draining
    // the UI thread's queue keeps getting 0.
    return 0;
  case bsLoaded:
    return 1;
  default:
    message = ErrorText;
    return 2;
  }
}

void TBespokeDataDLL::ExternalDataCancel(int handle) {
  TLogSection section("BespokeDLLExternalDataCancel");
  if (!FProvider) throw Exception(NotConnectedText);
  FProvider->ExternalDataCancel(handle);
  // A load under way stops after its current row; its end reports the cancel.
  if (FThread) FThread->Terminate();
}

void TBespokeDataDLL::StartDataLoad() {
  TLogSection section("TBespokeDataDLL.StartDataLoad");
  // Set before anything can fail, so the provider is not polled again for this request; the
  // handler below turns a failure into bsFailed.
  State = bsLoading;
  try {
    {
      TLogSection read("TBespokeDLLoadData");
      if (!FProvider) {
        KestrinLog().Log(NotConnectedText, lmGeneral, llError);
        throw Exception(NotConnectedText);
      }
      // Has to come before the worker starts, because the worker reads and deletes the files.
      FProvider->ExternalDataRead();
    }
    ErrorText.clear();
    auto thread = std::make_unique<TRvnLoadDataThread>(RequestXML, OutputPath, ConnectionString);
    Trace("ADO Connection String", MaskConnectionPasswords(ConnectionString));
    // Tells a late callback from the current one: if load 1 was stopped and load 2 is running, the
    // callback carrying 1 differs from FLoadNumber 2 and is ignored.
    const int load = ++FLoadNumber;
    std::weak_ptr<TBespokeDataDLL*> self = FSelf;
    FThread = std::move(thread);
    FThread->Start([self, load] {
      if (auto owner = self.lock(); owner && *owner) (*owner)->FinishedLoadingData(load);
    });
  } catch (const std::exception& e) {
    FThread.reset();
    State = bsFailed;
    ErrorText = e.what();
  }
}

void TBespokeDataDLL::FinishedLoadingData(int load) {
  TLogSection section("TBespokeDataDLL.FinishedLoadingData");
  // FThread is empty when WaitForLoad has already dealt with the thread this callback speaks of.
  if (!FThread || load != FLoadNumber) return;
  // Queueing the callback is the worker's last step, so this wait is short. The join also makes
  // the worker's ErrorText visible here, so it must come before the read.
  FThread->WaitFor();
  ErrorText = FThread->ErrorText;
  State = ErrorText.empty() ? bsLoaded : bsFailed;
  FThread.reset();
}

void TBespokeDataDLL::WaitForLoad() {
  if (!FThread) return;
  FThread->Terminate();
  FThread->WaitFor();
  FThread.reset();
}

TBespokeDataDLL& BespokeDataDLL() {
  static TBespokeDataDLL object;
  return object;
}

// ---------------------------------------------------------------------------
// TRvnLoadDataThread

struct TRvnLoadDataThread::TWorker {
  std::thread Thread;
  // Set by the controlling thread and read by the worker between rows, hence atomic.
  std::atomic<bool> Terminated{false};
};

TRvnLoadDataThread::TRvnLoadDataThread(std::string requestXML, std::string outputPath,
                                       std::string connectionString)
    : RequestXML(std::move(requestXML)), OutputPath(std::move(outputPath)),
      FConnectionString(std::move(connectionString)), FWorker(std::make_unique<TWorker>()) {}

// The worker uses this object, and destroying a joinable std::thread ends the process, so the
// thread is stopped and joined first.
TRvnLoadDataThread::~TRvnLoadDataThread() {
  Terminate();
  WaitFor();
}

void TRvnLoadDataThread::Start(std::function<void()> onTerminate) {
  FHost = HostOfConnectionString("BespokeLoad", FConnectionString);
  // Raised on the caller's thread before any worker exists, so StartDataLoad reports it as a
  // failed load.
  if (!FHost->Connect("", "")) throw Exception("Unable to connect for the bespoke data load");
  FWorker->Thread = std::thread([this, onTerminate = std::move(onTerminate)] {
    Execute();
    // Execute turns its exceptions into ErrorText, so the callback is queued after a failed or
    // cancelled load too.
    QueueOnMainThread(onTerminate);
  });
}

void TRvnLoadDataThread::Terminate() {
  FWorker->Terminated = true;
}

void TRvnLoadDataThread::WaitFor() {
  // A joined thread is no longer joinable, so the destructor may wait again after
  // FinishedLoadingData did.
  if (FWorker->Thread.joinable()) FWorker->Thread.join();
}

void TRvnLoadDataThread::Execute() {
  try {
    Trace("Reading data in", RequestXML);
    pugi::xml_document document;
    document.load_string(RequestXML.c_str());
    pugi::xml_node root = document.document_element();
    if (!root) throw Exception("Invalid BespokeData RequestXML \r\n" + RequestXML);
    const std::string guid = AttributeIgnoreCase(root, "GUID");
    Trace("GUID to read data", guid);
    // Names from the request become file names in the output folder, which
    // are read and then deleted: only plain names are taken.
    CheckPlainFileName(guid + ".axr");
    // Every name is collected and checked before a file is opened, so a bad last name stops the
    // load before the first row is inserted.
    std::vector<std::pair<std::string, std::string>> names;
    for (pugi::xml_node dataSet : ChildIgnoreCase(root, "DATASETS").children()) {
      if (dataSet.type() != pugi::node_element || !SameText(dataSet.name(), "DATASET")) continue;
      const std::string name = AttributeIgnoreCase(dataSet, "DATASETNAME");
      CheckPlainFileName(name);
      names.emplace_back(name, AttributeIgnoreCase(dataSet, "TARGETTABLE"));
    }
    const std::string extract = (std::filesystem::path(OutputPath) / (guid + ".axr")).string();
    if (!std::filesystem::exists(extract)) throw Exception("Bespoke output file " + extract + "not found");
    TKsDataSetParser parser;
    if (!parser.KestrinExtractXMLToMIDASXMLCollection(extract))
      throw Exception("Bespoke output file parsing failed for " + extract);
    // Datasets load in the order of the request, and the first failure skips the rest. With output
    // path "/out", dataset "Trades" is read from "/out/Trades.xml".
    for (const auto& [name, table] : names)
      LoadDataSet(table, (std::filesystem::path(OutputPath) / (name + ".xml")).string());
  } catch (const std::exception& e) {
    ErrorText = e.what();
    // FinishedLoadingData takes an empty ErrorText as success, so a failure without a message
    // needs some text.
    if (ErrorText.empty()) ErrorText = "The bespoke data load failed";
  }
}

void TRvnLoadDataThread::LoadDataSet(const std::string& targetTable, const std::string& fileName) {
  try {
    TClientDataSet rows;
    LoadClientDataSetFromFile(rows, fileName);
    const TFieldDefs& fields = rows.GetFieldDefs();
    std::string columns;
    std::string params;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Fields ID and Unit Price give the columns ID,"Unit Price" and the parameters :param0,
      // :param1. Values are later set by position, so both lists must keep the field order.
      columns += (i ? "," : "") + InsertColumnName(fields[i].Name);
      params += (i ? ", " : "") + std::string(":param") + IntToStr(static_cast<int64_t>(i));
    }
    std::unique_ptr<TDBStatement> insert = FHost->GetConnection().Prepare(
        "INSERT INTO " + targetTable + " (" + columns + ") " + "VALUES ( " + params + ") ");
    for (rows.First(); !rows.Eof(); rows.Next()) {
      // Checked before each row, so a row being inserted is finished first. The exception ends the
      // whole load, not just this dataset.
      if (FWorker->Terminated) throw Exception("The load was cancelled");
      for (int i = 0; i < rows.FieldCount(); ++i)
        insert->SetParamValue(i, rows.FieldValue(i));
      insert->Execute();
    }
    insert.reset();
    rows.Close();
    // Reached only after every row went in; a failed or cancelled dataset keeps its file.
    std::filesystem::remove(fileName);
  } catch (const std::exception& e) {
    throw Exception(std::string("Error loading data set : ") + e.what());
  }
}

// ---------------------------------------------------------------------------

std::string ConnectionValue(const std::string& value) {
  // A bare ';' would end the item early: "a;b" becomes "{a;b}", while "ab" stays as it is.
  return value.find_first_of(";{}") == std::string::npos ? value : "{" + value + "}";
}

std::string HostConnectionString(const THostDataBase& host) {
  return host.Access().BespokeConnectionString() + ";IntDBType=" + IntToStr(host.IntDBType);
}

std::string InsertColumnName(const std::string& name) {
  if (IsPlainIdentifier(name)) return name;
  // Inner quotes are doubled so that they do not end the name: a"b becomes "a""b".
  return "\"" + StringReplace(name, "\"", "\"\"", rfReplaceAll) + "\"";
}
