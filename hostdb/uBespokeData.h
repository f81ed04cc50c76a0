#pragma once
// Bespoke data: a bespoke-data step names a provider class that produces an
// extract file of datasets; the system then loads each dataset into its
// target table on a worker thread, while the UI thread polls the status.
//
// - IBespokeDataProvider: the provider's calls (login, start a request, its
//   status, cancel, read, logout).
// - The provider registry: only classes registered here run. Built-in
//   providers register themselves in code; a provider plug-in (a shared
//   library exporting BespokeDataProvider, TBespokeProviderFunc) registers
//   only when the installation allows its class by name: setting
//   BespokeDataProviders = "Class=library;Class2=/abs/path.so", a plain
//   library name being taken from the installation's library folder ("None"
//   allows none).
// - TBespokeDataDLL: drives one provider and turns its progress and the
//   load's into one status.
// - TRvnLoadDataThread: loads the datasets of the extract through its own
//   connection, made like the host's, and reports its end on the UI thread
//   (QueueOnMainThread, drained by ProcessMessages).
//
// Connection strings here are the ADO-style texts of uRvnLocalDataService
// (Provider=SQLite / Provider=Firebird / ODBC); they are never logged with
// their passwords.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class THostDataBase;

class IBespokeDataProvider {
public:
  virtual ~IBespokeDataProvider() = default;
  // False when the provider refuses the session.
  virtual bool Login(const std::string& dataName, const std::string& connectionString) = 0;
  virtual void Logout() = 0;
  // Starts producing the extract the request names, written to outputPath;
  // the result is its handle.
  virtual int ExternalDataInitLocal(const std::string& requestXML, const std::string& outputPath) = 0;
  // 1 its files are written, 2 or 3 failed (message says why), 0 still working.
  virtual int ExternalDataStatus(int handle, std::string& message) = 0;
  virtual void ExternalDataCancel(int handle) = 0;
  // Told that the system is about to read the files.
  virtual void ExternalDataRead() = 0;
};

using TBespokeProviderFactory = std::function<std::unique_ptr<IBespokeDataProvider>()>;
// The factory entry point of a provider plug-in: a new provider, owned by the caller.
using TBespokeProviderFunc = IBespokeDataProvider* (*)();
inline constexpr const char* BespokeProviderEntryPoint = "BespokeDataProvider";
inline constexpr const char* BespokeProvidersSetting = "BespokeDataProviders";

// Registers a built-in provider under its class name (compared ignoring
// case); an empty factory removes it.
void RegisterBespokeDataProvider(const std::string& className, TBespokeProviderFactory factory);
// A new provider of the class: a registered one, or a plug-in the
// installation allows by that name. Raises "Bespoke data class '<name>' is
// not registered" for any other name, and the loader's reason for a plug-in
// that cannot be loaded.
std::unique_ptr<IBespokeDataProvider> CreateBespokeDataProvider(const std::string& className);

// Load states of TBespokeDataDLL.
enum TBespokeState { bsRunning = 0, bsLoading = 1, bsLoaded = 2, bsFailed = 3 };

class TRvnLoadDataThread;

class TBespokeDataDLL {
public:
  TBespokeDataDLL();
  ~TBespokeDataDLL();
  TBespokeDataDLL(const TBespokeDataDLL&) = delete;
  TBespokeDataDLL& operator=(const TBespokeDataDLL&) = delete;

  // Forgets any previous provider and makes one of the class. Raises
  // "Unable to find Bespoke Data class" + CR LF + the reason.
  bool Connect(const std::string& className);
  // Raises "Bespoke Data Class not connected" without a provider and "Bespoke
  // Data Class Login Failed" (forgetting the provider) when it refuses.
  bool Login(const std::string& dataName, const std::string& connectionString);
  // Logs the provider out and forgets it; waits for a load still running.
  void Disconnect();
  bool IsConnected() const { return FProvider != nullptr; }

  // Starts the request: the extract goes to outputPath and its datasets
  // are loaded through connectionString.
  int ExternalDataInitLocal(const std::string& requestXML, const std::string& connectionString,
                            const std::string& outputPath);
  // 0 while the provider works or the load runs, 1 when loaded, 2 with the
  // load's error as message when it failed; the provider's 2 or 3 unchanged.
  int ExternalDataStatus(int handle, std::string& message);
  void ExternalDataCancel(int handle);

  TBespokeState State = bsRunning;
  std::string ErrorText;
  std::string ConnectionString;
  std::string OutputPath;
  std::string RequestXML;

private:
  void StartDataLoad();
  // Runs on the UI thread when the load numbered load has ended.
  void FinishedLoadingData(int load);
  // Stops a load still running and waits for its thread.
  void WaitForLoad();

  std::unique_ptr<IBespokeDataProvider> FProvider;
  std::unique_ptr<TRvnLoadDataThread> FThread;
  int FLoadNumber = 0;
  // Shared with the callbacks queued to the UI thread, which do nothing once this object is gone.
  std::shared_ptr<TBespokeDataDLL*> FSelf;
};

// The process's bespoke-data object (made on first use).
TBespokeDataDLL& BespokeDataDLL();

// Loads the datasets of a bespoke extract on a worker thread.
class TRvnLoadDataThread {
public:
  TRvnLoadDataThread(std::string requestXML, std::string outputPath, std::string connectionString);
  ~TRvnLoadDataThread();
  TRvnLoadDataThread(const TRvnLoadDataThread&) = delete;
  TRvnLoadDataThread& operator=(const TRvnLoadDataThread&) = delete;

  // Connects (on the calling thread), then runs Execute on a new thread;
  // onTerminate is queued to the UI thread when it ends.
  void Start(std::function<void()> onTerminate);
  // Asks the load to stop after its current row (it then fails as cancelled).
  void Terminate();
  // Waits for the thread to end.
  void WaitFor();
  // The load on the calling thread; failures end in ErrorText.
  void Execute();

  std::string RequestXML;
  std::string OutputPath;
  std::string ErrorText;

private:
  void LoadDataSet(const std::string& targetTable, const std::string& fileName);

  std::string FConnectionString;
  std::unique_ptr<THostDataBase> FHost;
  struct TWorker;
  std::unique_ptr<TWorker> FWorker;
};

// The ADO-style connection string of a host, as the load thread takes it
// (THostAccess::BespokeConnectionString and the host's IntDBType).
std::string HostConnectionString(const THostDataBase& host);
// A value of a connection string item, in braces when it holds a separator.
std::string ConnectionValue(const std::string& value);
// A column name for an INSERT: a plain identifier as it stands, anything else quoted.
std::string InsertColumnName(const std::string& name);
