// The update client through a test double of the update service: what the
// check finds (a newer installer, none, an unknown application, no update
// source at all) and the download dialog's states, driven by its timer.

#include "ui/uZebDownload.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>

#include "tests/shell/ShellTestSupport.h"
#include "ui/uZebClientFunctions.h"

namespace {

// Plays a scripted download: each poll hands out the next entry of Statuses, and the start, poll,
// cancel and copy calls are written to Calls in the order they come, so a test can compare the
// whole sequence. Name and version queries are not recorded.
class TFakeApplication : public IZebApplication {
public:
  std::string Available = "2.5.0.10";
  std::string Installed = "2.5.0.2";
  // The statuses the service reports, one per poll; the last repeats.
  std::deque<TZebDownloadStatus> Statuses;
  // The state reported once a cancel was asked for (0: no change).
  int StateAfterCancel = 0;
  std::vector<std::string> Calls;

  std::string Name() override { return "KsVexaQuorin"; }
  std::string AvailableVersion() override { return Available; }
  std::string InstalledVersion() override { return Installed; }
  void StartDownload() override { Calls.push_back("start"); }
  TZebDownloadStatus DownloadStatus() override {
    Calls.push_back("status");
    // Statuses must hold an entry before the first poll, as front() on an empty deque is
    // undefined.
    TZebDownloadStatus status = Statuses.front();
    // The last entry stays in place: with {running, running, downloaded} the third poll and any
    // later one report downloaded.
    if (Statuses.size() > 1) Statuses.pop_front();
    // Only the state is replaced after a cancel; the other fields still come from the scripted
    // entry.
    if (Cancelled && StateAfterCancel) status.State = StateAfterCancel;
    return status;
  }
  void CancelDownload() override {
    Calls.push_back("cancel");
    Cancelled = true;
  }
  void CopyToServer() override { Calls.push_back("copy"); }
  // Set by CancelDownload and not cleared again, so a further run needs a fresh object.
  bool Cancelled = false;
};

// Application exists as soon as the service does, so a test can set its versions before the client
// takes the service over.
class TFakeService : public IZebService {
public:
  std::shared_ptr<TFakeApplication> Application = std::make_shared<TFakeApplication>();
  bool Available(std::string&) override { return true; }
  void Initialise() override {}
  std::shared_ptr<IZebApplication> FindApplication(const std::string& exeName) override {
    // Any other name gives null, which the check reports as "Unable to find" with that name.
    if (exeName != "KsVexaQuorin.exe") return nullptr;
    return Application;
  }
  TZebCustomerDetails ReadCustomerDetails() override { return {42, "Practice system", "", 7}; }
};

// Keeps the order shown, so comparing the result with a full list also catches a missing or an
// extra message.
std::vector<std::string> Messages(const TRecordingPrompter& prompter) {
  std::vector<std::string> messages;
  for (const auto& entry : prompter.Entries)
    messages.push_back(entry.Message);
  return messages;
}

TEST(UpdateClient, TheCheckSaysWhatItFound) {
  TestApplication();
  struct TCase {
    const char* Name;
    std::string Installed, Available, ApplicationName;
    int Answer;
    std::vector<std::string> Messages;
    int Downloads;
  };
  const std::string offer = "There is a new installer (v2.5.0.10 ) available to download. Do you wish to \r\n"
                            "proceed with download ?";
  const TCase cases[] = {
      {"NewerPartComparedAsANumber", "2.5.0.2", "2.5.0.10", "KsVexaQuorin.exe", mrYes, {offer}, 1},
      {"DownloadDeclined", "2.5.0.2", "2.5.0.10", "KsVexaQuorin.exe", mrNo, {offer}, 0},
      {"SameVersion", "2.5.0.10", "2.5.0.10", "KsVexaQuorin.exe", mrYes, {"No new version available"}, 0},
      {"InstalledIsNewer", "2.6.0.0", "2.5.0.10", "KsVexaQuorin.exe", mrYes, {"No new version available"}, 0},
      {"UnknownApplication", "2.5.0.2", "2.5.0.10", "Other.exe", mrYes, {"Unable to find Other.exe"}, 0},
  };
  for (const TCase& c : cases) {
    auto service = std::make_unique<TFakeService>();
    // Must come before the move below, which leaves service null.
    service->Application->Installed = c.Installed;
    service->Application->Available = c.Available;
    TZebClient client(std::move(service));
    int downloads = 0;
    // Takes the place of the real dialog: it counts the downloads and reports success, so the
    // check's result depends on whether it was called.
    client.ExecuteUpdateDlg = [&](IZebApplication&, const TShellContext&) {
      ++downloads;
      return true;
    };
    TBareShellContext bare;
    TRecordingPrompter& prompter = bare.Prompter;
    // Queued for every case, though only the cases that expect the offer ask a question.
    prompter.Answers.push_back(c.Answer);
    EXPECT_EQ(c.Downloads == 1, client.CheckForUpdate(bare.Context(), c.ApplicationName)) << c.Name;
    EXPECT_EQ(c.Messages, Messages(prompter)) << c.Name;
    EXPECT_EQ(c.Downloads, downloads) << c.Name;
    // The client must have disconnected however the check ended, the unknown application included.
    EXPECT_FALSE(client.Connected()) << c.Name;
  }
}

TEST(UpdateClient, TheBuiltInServiceSaysNoUpdateSourceIsConfigured) {
  TestApplication();
  TZebClient client;
  TBareShellContext bare;
  TRecordingPrompter& prompter = bare.Prompter;
  EXPECT_FALSE(client.CheckForUpdate(bare.Context(), "KsVexaQuorin.exe"));
  ASSERT_EQ(1u, prompter.Entries.size());
  // Position 0 means the message begins with this text; what follows it is left open.
  EXPECT_EQ(0u, prompter.Entries[0].Message.find("No update source is configured for this installation"))
      << prompter.Entries[0].Message;
  EXPECT_EQ(TMsgDlgType::mtInformation, prompter.Entries[0].DlgType);
}

// The getters are called with no connect step before them, and must leave the client disconnected.
TEST(UpdateClient, CustomerDetailsAreReadOnce) {
  auto service = std::make_unique<TFakeService>();
  TZebClient client(std::move(service));
  EXPECT_EQ(42, client.GetCustomerID());
  EXPECT_EQ("Practice system", client.GetSystemName());
  EXPECT_EQ(7, client.GetSystemID());
  EXPECT_FALSE(client.Connected());
}

// Runs the dialog (shown, not modal) until it closed itself; presses Cancel
// once when pressCancelAt polls have been made.
void RunDialog(TdlgUpdate& dialog, TFakeApplication& application, int pressCancelAt = -1) {
  // With an interval of 0 the next poll is due whenever events are processed, so no case waits for
  // real time.
  dialog.SetPollInterval(0);
  dialog.show();
  bool pressed = false;
  // There is no time limit: the script must reach a state that closes the dialog, by itself or
  // through the cancel.
  while (dialog.isVisible()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto polls = std::count(application.Calls.begin(), application.Calls.end(), "status");
    // One round of events may make several polls and step over the exact count, hence >= and the
    // pressed flag that keeps it to one click.
    if (!pressed && pressCancelAt >= 0 && polls >= pressCancelAt) {
      QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
      pressed = true;
    }
  }
}

TEST(UpdateClient, TheDownloadDialogFollowsTheServiceToItsEnd) {
  TestApplication();
  const TZebDownloadStatus running{zdRunning, 100, 40, "", "Downloading 40%"};
  struct TCase {
    const char* Name;
    std::deque<TZebDownloadStatus> Statuses;
    int StateAfterCancel;
    int PressCancelAt;
    std::vector<std::string> Messages;
    bool Updated;
    // The full record of calls, or only its tail when Cancel is pressed.
    std::vector<std::string> Calls;
  };
  const TCase cases[] = {
      {"Downloaded",
       {running, running, {zdDownloaded, 100, 100, "", "Done"}},
       0,
       -1,
       {"Server updated successfully\r\nClose and restart KsVexaQuorin to install upgrade"},
       true,
       {"start", "status", "status", "status", "copy"}},
      {"Failed",
       {running, {zdFailed, 100, 40, "Disk full", ""}},
       0,
       -1,
       {"Error getting update \r\nDisk full"},
       false,
       {"start", "status", "status"}},
      // Polls go on until Cancel is pressed: only the end is fixed.
      {"Cancelled", {running}, zdCancelled, 2, {"Download cancelled"}, false, {"cancel", "status"}},
      {"UnknownEnd",
       {{7, 0, 0, "", ""}},
       0,
       -1,
       {"Unknown reason for ending download"},
       false,
       {"start", "status"}},
  };
  for (const TCase& c : cases) {
    // A new double for each case, since Calls and Cancelled carry over; declared before the
    // dialog, it also outlives it.
    TFakeApplication application;
    application.Statuses = c.Statuses;
    application.StateAfterCancel = c.StateAfterCancel;
    TBareShellContext bare;
    TRecordingPrompter& prompter = bare.Prompter;
    TdlgUpdate dialog(bare.Context(), application);
    // Constructing the dialog must not start the download.
    EXPECT_EQ(TdlgUpdate::usWaiting, dialog.Stage()) << c.Name;
    RunDialog(dialog, application, c.PressCancelAt);
    EXPECT_EQ(TdlgUpdate::usFinished, dialog.Stage()) << c.Name;
    EXPECT_EQ("Downloading installer for KsVexaQuorin", dialog.windowTitle().toStdString()) << c.Name;
    EXPECT_EQ(c.Messages, Messages(prompter)) << c.Name;
    EXPECT_EQ(c.Updated, dialog.Updated()) << c.Name;
    std::vector<std::string> calls = application.Calls;
    // Keeps as many entries from the end as expected: start, status, status, cancel, status
    // becomes cancel, status. This also shows that one poll after the cancel ends the download.
    if (c.PressCancelAt >= 0) calls.erase(calls.begin(), calls.end() - static_cast<long>(c.Calls.size()));
    EXPECT_EQ(c.Calls, calls) << c.Name;
    // The result is Accepted even after a failure or a cancel; Updated() is what tells success.
    EXPECT_EQ(QDialog::Accepted, dialog.result()) << c.Name;
  }
}

TEST(UpdateClient, EscapeOnlyAsksTheServiceToStop) {
  TestApplication();
  TFakeApplication application;
  application.Statuses = {{zdRunning, 10, 1, "", "Downloading"}};
  application.StateAfterCancel = zdCancelled;
  TBareShellContext bare;
  TRecordingPrompter& prompter = bare.Prompter;
  TdlgUpdate dialog(bare.Context(), application);
  dialog.SetPollInterval(0);
  dialog.show();
  // Two polls show that the download is under way before Escape is pressed.
  while (std::count(application.Calls.begin(), application.Calls.end(), "status") < 2)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  // Still open until the service reports the end.
  EXPECT_EQ(TdlgUpdate::usDownloading, dialog.Stage());
  // The next poll reports zdCancelled, and that closes the dialog.
  while (dialog.isVisible())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ((std::vector<std::string>{"Download cancelled"}), Messages(prompter));
  SaveScreenshot(dialog, "UpdateDialog");
}

} // namespace
