#pragma once
// The window that lists the session's windows by the key of what each shows
// (the main window), as the other windows reach it through their context
// (TShellContext::Host): opening a window by its key, the list itself, the
// next window of a kind, a window's new name or key, and the toolbar style
// every bar follows.

#include <functional>
#include <string>

class QWidget;
class TWindowKey;
class TWindowRegistry;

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
};

// Told with a report's SQLID after a window ran, stored or unlocked it, so
// that the window listing the reports (the explorer) refreshes its entry; set
// by the program.
extern std::function<void(int sqlID)> ReportNodeChanged;
