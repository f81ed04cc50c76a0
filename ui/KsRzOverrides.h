#pragma once
// Small control subclasses shared by the windows: edit and combo boxes that
// can re-case their text while it is typed, the pop-up list of pick lists, a
// panel that reports its moves, and the INI store that gives a window one
// INI file for its settings.

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ksIniFiles.h"

enum TAutoCase { eEnabled, eDisabled };

// An edit box; with AutoCase eEnabled each word start is upper-cased as it is
// typed, the caret and the selection staying where they were.
class TKsRzEdit : public QLineEdit {
public:
  explicit TKsRzEdit(QWidget* parent = nullptr);
  TAutoCase GetAutoCase() const { return FAutoCase; }
  void SetAutoCase(TAutoCase value) { FAutoCase = value; }

private:
  void Change();
  TAutoCase FAutoCase = eDisabled;
  bool FChanging = false;
};

// A combo box with the same re-casing of its edit text (when it is editable).
class TKsRzComboBox : public QComboBox {
public:
  explicit TKsRzComboBox(QWidget* parent = nullptr);
  TAutoCase GetAutoCase() const { return FAutoCase; }
  void SetAutoCase(TAutoCase value) { FAutoCase = value; }

private:
  void Change();
  TAutoCase FAutoCase = eDisabled;
  bool FChanging = false;
};

// A list box shown as a pop-up pick list: a sizeable tool window (no
// taskbar entry, small caption) that has the focus as soon as it is shown.
class TKsRzCCListBox : public QListWidget {
public:
  explicit TKsRzCCListBox(QWidget* parent = nullptr);

protected:
  void showEvent(QShowEvent* event) override;
};

// A panel that calls OnMove with itself whenever it moves.
class TKsRzPanel : public QFrame {
public:
  explicit TKsRzPanel(QWidget* parent = nullptr);
  std::function<void(TKsRzPanel&)> OnMove;

protected:
  void moveEvent(QMoveEvent* event) override;
};

// One INI file for a window's settings, open between Open and Close.
class TKsIniFileStore {
public:
  std::string IniFileName;
  // The file goes in the program folder instead of the configuration folder.
  bool UseExeDir = false;

  // The stored name; empty: the executable's name with ".INI"; a name
  // without "." gets ".INI".
  std::string GetIniFileName() const;
  // The file's full path: a bare name in the configuration folder (or the
  // program folder with UseExeDir); a name with a folder as it stands
  // (with UseExeDir only its last part, in the program folder).
  std::string GetIniFilePath() const;
  void Open();
  void Close();
  bool IsOpen() const { return FIniFile != nullptr; }

  // The operations of the open file; raise when the store is not open.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def);
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool ReadBool(const std::string& section, const std::string& key, bool def);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  int ReadInteger(const std::string& section, const std::string& key, int def);
  void WriteInteger(const std::string& section, const std::string& key, int value);

private:
  TIniFile& File();
  std::unique_ptr<TIniFile> FIniFile;
};

// Opens the store for a group of keys and closes it again, also on an exception.
class TIniStoreOpen {
public:
  explicit TIniStoreOpen(TKsIniFileStore& store) : FStore(store) { FStore.Open(); }
  ~TIniStoreOpen() { FStore.Close(); }
  TIniStoreOpen(const TIniStoreOpen&) = delete;
  TIniStoreOpen& operator=(const TIniStoreOpen&) = delete;

private:
  TKsIniFileStore& FStore;
};
