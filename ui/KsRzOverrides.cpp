/*
 * Re-cases the text of edit and combo boxes as it changes, and keeps a window's settings in one
 * INI file. Each text change reaches Change, which rewrites the text through ReCase with a flag
 * set against the change signal this causes. The INI store turns its name into a path, opens the
 * file there and passes reads and writes through File, so Open has to come before them.
 */
#include "ui/KsRzOverrides.h"

#include <QMoveEvent>
#include <QShowEvent>

#include "foundation/ksAppPaths.h"
#include "foundation/ksStringFuncs.h"
#include "ui/uQtAdapt.h"

namespace {

// The text re-cased; the positions stay valid because only ASCII letters
// change case.
QString AutoCased(const QString& text) {
  return QStr(AutoCaseText(StdStr(text)));
}

// Re-cases the edit's text, the caret and the selection staying where they
// were.
void ReCase(QLineEdit& edit) {
  const QString cased = AutoCased(edit.text());
  if (cased == edit.text()) return;
  const int start = edit.hasSelectedText() ? edit.selectionStart() : edit.cursorPosition();
  const int length = static_cast<int>(edit.selectedText().size());
  const bool caretAtStart = edit.hasSelectedText() && edit.cursorPosition() == start;
  // setText drops the selection and moves the caret to the end, so both were read beforehand and
  // are put back below.
  edit.setText(cased);
  if (length > 0) {
    // A negative length leaves the caret at the left end: 4 characters selected from position 3
    // with the caret at 3 become setSelection(7, -4).
    if (caretAtStart)
      edit.setSelection(start + length, -length);
    else
      edit.setSelection(start, length);
  } else {
    edit.setCursorPosition(start);
  }
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TKsRzEdit::TKsRzEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] { Change(); });
}

void TKsRzEdit::Change() {
  if (FAutoCase != eEnabled || FChanging) return;
  // setText in ReCase emits textChanged at once and so calls Change again; the flag ends that
  // inner call.
  FChanging = true;
  ReCase(*this);
  FChanging = false;
}

TKsRzComboBox::TKsRzComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::editTextChanged, this, [this] { Change(); });
}

void TKsRzComboBox::Change() {
  // lineEdit() is null while the combo box is not editable.
  if (FAutoCase != eEnabled || FChanging || !lineEdit()) return;
  FChanging = true;
  ReCase(*lineEdit());
  FChanging = false;
}

TKsRzCCListBox::TKsRzCCListBox(QWidget* parent) : QListWidget(parent) {
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setFrameShape(QFrame::StyledPanel);
}

void TKsRzCCListBox::showEvent(QShowEvent* event) {
  QListWidget::showEvent(event);
  setFocus(Qt::PopupFocusReason);
}

TKsRzPanel::TKsRzPanel(QWidget* parent) : QFrame(parent) {}

void TKsRzPanel::moveEvent(QMoveEvent* event) {
  QFrame::moveEvent(event);
  // Calling an empty std::function throws, so a panel without a handler is skipped.
  if (OnMove) OnMove(*this);
}

std::string TKsIniFileStore::GetIniFileName() const {
  std::string name = IniFileName;
  if (name.empty()) {
    name = BaseName(GetExeName());
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.exe" gives "a.b.INI". A leading dot starts no extension,
    // so ".app" gives ".app.INI".
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".INI";
  }
  // Only the last part of the path is searched, so the dot in "conf.d/main" does not count and the
  // result is "conf.d/main.INI".
  if (BaseName(name).find('.') == std::string::npos) name += ".INI";
  return name;
}

std::string TKsIniFileStore::GetIniFilePath() const {
  const std::string name = GetIniFileName();
  if (UseExeDir) return FileInFolder(GetProgramDir(), BaseName(name));
  if (name.find('/') != std::string::npos) return name;
  return FileInFolder(GetWindowsDir(), name);
}

void TKsIniFileStore::Open() {
  FIniFile = std::make_unique<TIniFile>(GetIniFilePath());
}

void TKsIniFileStore::Close() {
  FIniFile.reset();
}

TIniFile& TKsIniFileStore::File() {
  if (!FIniFile) throw Exception("The INI store " + GetIniFileName() + " is not open");
  return *FIniFile;
}

std::string TKsIniFileStore::ReadString(const std::string& section, const std::string& key,
                                        const std::string& def) {
  return File().ReadString(section, key, def);
}

void TKsIniFileStore::WriteString(const std::string& section, const std::string& key,
                                  const std::string& value) {
  File().WriteString(section, key, value);
}

bool TKsIniFileStore::ReadBool(const std::string& section, const std::string& key, bool def) {
  return File().ReadBool(section, key, def);
}

void TKsIniFileStore::WriteBool(const std::string& section, const std::string& key, bool value) {
  File().WriteBool(section, key, value);
}

int TKsIniFileStore::ReadInteger(const std::string& section, const std::string& key, int def) {
  return File().ReadInteger(section, key, def);
}

void TKsIniFileStore::WriteInteger(const std::string& section, const std::string& key, int value) {
  File().WriteInteger(section, key, value);
}
