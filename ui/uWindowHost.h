#pragma once
// The window that lists the session's windows by the key of what each shows
// (the main window), as the other windows reach it through their context
// (TShellContext::Host): opening a window by its key, the list itself, the
// next window of a kind, a window's new name or key, the toolbar style every
// bar follows and the session's explorer. Also the explorer and the progress
// window as the other windows reach them.

#include <functional>
#include <memory>
#include <string>

class QMainWindow;
class QWidget;
class TVexaQueryCatList;
class TWindowKey;
class TWindowRegistry;
struct TShellContext;

// The window that lists the session's reports and host databases (the
// explorer, shell/uExplorer.h), as the main window and the dialogs reach it
// through their context's host.
class IQueryExplorer {
public:
  virtual ~IQueryExplorer() = default;
  virtual QMainWindow& Window() = 0;
  // Reads the query tree again by a job (the tree and the categories).
  virtual void BuildQueryTree() = 0;
  // Reads both trees again.
  virtual void Refresh() = 0;
  virtual void ApplyUserRights() = 0;
  // The categories of the query tree as last read; null before the first read.
  virtual TVexaQueryCatList* QueryCategories() const = 0;
  // The same list, shared with a dialog that lists it too.
  virtual std::shared_ptr<TVexaQueryCatList> SharedQueryCategories() const = 0;
};

// The session's modeless progress window (shell/uProgressDialog.h), as the
// windows reach it through their context (TShellContext::Progress).
class IProgressWindow {
public:
  virtual ~IProgressWindow() = default;
  // Shows the caption, the first step's text, the animation of the kind
  // (TProgressAnimation) and a bar of totalParts parts, following the
  // window contract of context's session.
  virtual void ShowProgress(const TShellContext& context, const std::string& caption, const std::string& text,
                            int animation, int totalParts) = 0;
  // Ends the last step's line with " DONE", starts the next with nextText
  // and advances the bar by parts.
  virtual void StepProgress(const std::string& nextText, int parts) = 0;
  virtual void HideProgress() = 0;
  // Shows a Stop button that cancels the session's running job.
  virtual void SetStopVisible(bool visible) = 0;
};

class IWindowHost {
public:
  virtual ~IWindowHost() = default;
  // The window that shows what the key names: the one listed under it,
  // brought forward, else one made by the maker of the key's kind, listed
  // and shown (a query's name opens its file, an empty name a new query);
  // null when none can be made.
  virtual QWidget* OpenWindow(const TWindowKey& key) = 0;
  // The windows listed, by the key of what each shows.
  virtual const TWindowRegistry& Windows() const = 0;
  // Brings forward the window of the same kind listed after the key's.
  virtual void ActivateNextWindow(const TWindowKey& key) = 0;
  // The key's window is listed under the new name.
  virtual void RenameWindow(const TWindowKey& key, const std::string& newName) = 0;
  // The key's window is listed under newKey from now on; false, changing
  // nothing, when another window is listed under newKey.
  virtual bool ReKeyWindow(const TWindowKey& key, const TWindowKey& newKey) = 0;
  // The toolbar style of every bar: 2 text beside the icon, 3 text under it,
  // 4 text only, any other icons only.
  virtual int ToolbarStyle() const = 0;
  virtual void SetToolbarStyle(int value) = 0;
  // The session's explorer while it exists; null when there is none. An
  // explorer made with a context whose host is this one puts itself here.
  virtual IQueryExplorer* Explorer() const { return nullptr; }
  virtual void SetExplorer(IQueryExplorer*) {}
};

// Told with a report's SQLID after a window ran, stored or unlocked it, so
// that the window listing the reports (the explorer) refreshes its entry; set
// by the program.
extern std::function<void(int sqlID)> ReportNodeChanged;
