#pragma once
// The client of the product update service: the maker's companion service
// that knows the installed and the available versions of the maker's
// applications, downloads their installers, copies them to the practice's
// server and holds the customer's details. The program reaches it only
// through IZebService; the service built into this program has no update
// source and says so, and reads the customer's details from the
// installation settings (CustomerID, SystemID, SystemName).

#include <functional>
#include <memory>
#include <string>

struct TShellContext;
class QWidget;

// Download states of an application.
enum TZebDownloadState : int { zdRunning = 1, zdFailed = 2, zdDownloaded = 3, zdCancelled = 4 };

struct TZebDownloadStatus {
  int State = zdRunning;
  int Total = 0;
  int Done = 0;
  std::string ErrorText;
  std::string StatusText;
};

// One application the service knows.
class IZebApplication {
public:
  virtual ~IZebApplication() = default;
  virtual std::string Name() = 0;
  // Four dot-separated numbers ("2.5.0.10").
  virtual std::string AvailableVersion() = 0;
  virtual std::string InstalledVersion() = 0;
  virtual void StartDownload() = 0;
  virtual TZebDownloadStatus DownloadStatus() = 0;
  virtual void CancelDownload() = 0;
  virtual void CopyToServer() = 0;
};

struct TZebCustomerDetails {
  int CustomerID = 0;
  std::string SystemName;
  std::string CustomerText;
  int SystemID = 0;
};

class IZebService {
public:
  virtual ~IZebService() = default;
  // False, with the reason, when there is no update source to ask.
  virtual bool Available(std::string& reason) = 0;
  // The initialising call (its errors are ignored by the client).
  virtual void Initialise() = 0;
  // The application with that executable name; null when the service does not know it.
  virtual std::shared_ptr<IZebApplication> FindApplication(const std::string& exeName) = 0;
  virtual TZebCustomerDetails ReadCustomerDetails() = 0;
};

// The service built into this program: no update source is configured.
class TBuiltInZebService : public IZebService {
public:
  bool Available(std::string& reason) override;
  void Initialise() override {}
  std::shared_ptr<IZebApplication> FindApplication(const std::string& exeName) override;
  TZebCustomerDetails ReadCustomerDetails() override;
};

class TZebClient {
public:
  explicit TZebClient(std::unique_ptr<IZebService> service = std::make_unique<TBuiltInZebService>());

  // The service, initialised on first use; the same until Disconnect.
  IZebService& Connect();
  void Disconnect();
  bool Connected() const { return FConnected; }

  // Read once per process (a failing first reading is not repeated).
  void ReadCustomerDetails();
  int GetCustomerID();
  std::string GetSystemName();
  int GetSystemID();

  // Looks the application up and offers its newer installer; true when the
  // server was updated. Every outcome is told in a box.
  bool CheckForUpdate(const TShellContext& context, const std::string& applicationName,
                      QWidget* parent = nullptr);
  // Shows the download dialog for the application; replaced by tests.
  std::function<bool(IZebApplication& application, const TShellContext& context)> ExecuteUpdateDlg;

private:
  std::unique_ptr<IZebService> FService;
  bool FConnected = false;
  bool FDetailsRead = false;
  TZebCustomerDetails FDetails;
};

// The process's client.
TZebClient& ZebClient();
// Replaces the process's client's service (a test double, or a service
// plug-in); the customer's details are read again.
void SetZebService(std::unique_ptr<IZebService> service);
