/*
 * Looks for a newer version of an application through an exchangeable service and reads the
 * customer's details from it. Callers share one TZebClient, made on first use, which initialises
 * its service in Connect and marks itself disconnected when a task ends. The built-in service
 * reports itself unavailable, so with it CheckForUpdate stops at its first message; it still
 * supplies customer details from the install settings.
 */
#include "ui/uZebClientFunctions.h"

#include "foundation/ksInstallSettings.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uShellWindow.h"
#include "ui/uZebDownload.h"

bool TBuiltInZebService::Available(std::string& reason) {
  reason = "No update source is configured for this installation: the product update service is not "
           "installed, so new versions cannot be looked for from here.";
  return false;
}

std::shared_ptr<IZebApplication> TBuiltInZebService::FindApplication(const std::string&) {
  return nullptr;
}

TZebCustomerDetails TBuiltInZebService::ReadCustomerDetails() {
  TZebCustomerDetails details;
  // A setting that does not parse as a number becomes 0.
  details.CustomerID = static_cast<int>(StrToIntDef(InstallSetting("CustomerID"), 0));
  details.SystemName = InstallSetting("SystemName");
  details.SystemID = static_cast<int>(StrToIntDef(InstallSetting("SystemID"), 0));
  return details;
}

TZebClient::TZebClient(std::unique_ptr<IZebService> service) : FService(std::move(service)) {
  ExecuteUpdateDlg = [](IZebApplication& application, const TShellContext& context) {
    // The leading :: picks the free function; the bare name would find the member being assigned
    // here.
    return ::ExecuteUpdateDlg(application, context);
  };
}

IZebService& TZebClient::Connect() {
  // The flag is set before Initialise, so a failed start is not tried again until Disconnect
  // clears it; the caller gets the service either way.
  if (!FConnected) {
    FConnected = true;
    try {
      FService->Initialise();
    } catch (...) {
      // The service's own start-up errors are not the client's to report.
    }
  }
  return *FService;
}

void TZebClient::Disconnect() {
  FConnected = false;
}

// Reads the details once and keeps them for the getters; later calls return at the flag without
// connecting.
void TZebClient::ReadCustomerDetails() {
  if (FDetailsRead) return;
  FDetailsRead = true;
  struct TDisconnect {
    TZebClient& Client;
    ~TDisconnect() { Client.Disconnect(); }
  } disconnect{*this};
  FDetails = Connect().ReadCustomerDetails();
}

int TZebClient::GetCustomerID() {
  ReadCustomerDetails();
  return FDetails.CustomerID;
}

std::string TZebClient::GetSystemName() {
  ReadCustomerDetails();
  return FDetails.SystemName;
}

int TZebClient::GetSystemID() {
  ReadCustomerDetails();
  return FDetails.SystemID;
}

bool TZebClient::CheckForUpdate(const TShellContext& context, const std::string& applicationName, QWidget*) {
  IPrompter& prompter = context.Prompter;
  // Disconnects on every way out, an exception included. Declared before application, it runs
  // after that pointer has been released.
  struct TDisconnect {
    TZebClient& Client;
    ~TDisconnect() { Client.Disconnect(); }
  } disconnect{*this};
  IZebService& service = Connect();
  std::string reason;
  if (!service.Available(reason)) {
    prompter.MessageDlg(reason, TMsgDlgType::mtInformation, mbOK);
    return false;
  }
  std::shared_ptr<IZebApplication> application = service.FindApplication(applicationName);
  if (!application) {
    prompter.MessageDlg("Unable to find " + applicationName, TMsgDlgType::mtError, mbOK);
    return false;
  }
  const std::string available = application->AvailableVersion();
  const std::string installed = application->InstalledVersion();
  if (IsOlderVersion(installed, available)) {
    if (prompter.MessageDlg("There is a new installer (v" + available +
                                " ) available to download. Do you wish to \r\nproceed with download ?",
                            TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
      return false;
    return ExecuteUpdateDlg(*application, context);
  }
  prompter.MessageDlg("No new version available", TMsgDlgType::mtInformation, mbOK);
  return false;
}

namespace {
std::unique_ptr<TZebClient>& ClientSlot() {
  static std::unique_ptr<TZebClient> client;
  return client;
}
} // namespace

TZebClient& ZebClient() {
  if (!ClientSlot()) ClientSlot() = std::make_unique<TZebClient>();
  return *ClientSlot();
}

// Replaces the whole client, so the details it had read go too, and a reference taken earlier from
// ZebClient must not be used afterwards.
void SetZebService(std::unique_ptr<IZebService> service) {
  ClientSlot() = std::make_unique<TZebClient>(std::move(service));
}
