#pragma once
// The maker's companion programs that the windows call on: the clinical
// code browsers, the query scheduler and the merge tool (the extract server
// is engine/uKsExtract.h). Each is reached through an interface; the
// implementations built into this program say plainly that the companion is
// not installed, and an installation that has one plugs its implementation
// in through TCompanionPrograms.
//
// A browser logs in with the session's data name (or database alias) and
// login name only: the user's password is never handed to a companion.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by a built-in companion: "The <companion> is not installed".
class ECompanionMissing : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Who a browser works for.
struct TBrowserLogin {
  // The session's data name (single picks) or the primary host's database
  // alias (multiple picks).
  std::string DataName;
  std::string LoginName;
};

// A code browser's answer to a pick: the picked items (code, term, key and
// the browser's other text), in order.
struct TBrowserItem {
  std::string Code;
  std::string Term;
  std::string Key;
  std::string Other;
};

// The Read code browser.
class IReadCodeBrowser {
public:
  virtual ~IReadCodeBrowser() = default;
  virtual void Connect(const TBrowserLogin& login) = 0;
  virtual void Close() = 0;
  // A single pick starting at code and term; false when nothing was picked.
  virtual bool Pick(const std::string& code, const std::string& term, TBrowserItem& picked) = 0;
  // A multiple pick: the picked codes as one text of 8-character slots.
  virtual bool PickMany(const std::string& code, std::string& slotText) = 0;
};

// The System 6000 Read code browser.
class IS6000Browser {
public:
  virtual ~IS6000Browser() = default;
  virtual bool Available() = 0;
  // Switches on its two options.
  virtual void SetOptions() = 0;
  // kinds: "M", or "N,O,T"; multiple picks return every item.
  virtual bool Pick(const std::string& code, const std::string& kinds, bool multiple,
                    std::vector<TBrowserItem>& picked) = 0;
  virtual void Close() = 0;
};

// The ICPC-2, drug, immunisation and pathology browsers: a pick passes the
// caller's texts and returns the browser's.
class IClinicalBrowser {
public:
  virtual ~IClinicalBrowser() = default;
  virtual void Connect(const TBrowserLogin& login) = 0;
  virtual void Close() = 0;
  virtual bool Pick(int mode, const std::vector<std::string>& arguments,
                    std::vector<std::string>& results) = 0;
};

// The query scheduler.
class IQueryScheduler {
public:
  virtual ~IQueryScheduler() = default;
  virtual bool Installed() = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() = 0;
  virtual void Open() = 0;
  virtual void Show() = 0;
  // Told when the user closed the scheduler.
  std::function<void()> OnClosedByUser;
};

// The merge tool, a program of its own.
class IMergeTool {
public:
  virtual ~IMergeTool() = default;
  // The program's path when it is installed; empty otherwise.
  virtual std::string InstalledPath() = 0;
  // Brings its window forward, or starts it.
  virtual void ActivateOrOpen(const std::string& path) = 0;
};

// The companions of the process; the built-in ones unless replaced.
struct TCompanionPrograms {
  std::function<std::unique_ptr<IReadCodeBrowser>()> CreateReadCodeBrowser;
  std::function<std::unique_ptr<IS6000Browser>()> CreateS6000Browser;
  // kind: "ICPC2", "Drug", "Immunisation", "Pathology".
  std::function<std::unique_ptr<IClinicalBrowser>(const std::string& kind)> CreateClinicalBrowser;
  std::function<std::unique_ptr<IQueryScheduler>()> CreateScheduler;
  std::function<std::unique_ptr<IMergeTool>()> CreateMergeTool;
};
TCompanionPrograms BuiltInCompanionPrograms();

// The Read code as the browser takes it: every "%" becomes "."; padded with
// "." or cut to 5 characters.
std::string FormatReadCode(const std::string& code);
// The codes of a multiple pick's text, one per 8-character slot (blanks
// around each trimmed, empty slots skipped).
std::vector<std::string> ReadCodeSlots(const std::string& slotText);
