/*
 * Provides edit and combo boxes that re-case their own text, a floating list, a panel that reports
 * its moves, and a settings store kept in an INI file. Both text controls tie their change signal
 * to Change, which sets FChanging around its own setText so that the signal this causes is
 * ignored. The store works out its file name and folder when it is opened; reads and writes all go
 * through File, so Open must come first.
 */
#include "shell/KsRzOverrides.h"

#include <QMoveEvent>
#include <QShowEvent>

#include "foundation/ksAppPaths.h"
#include "foundation/ksStringFuncs.h"
#include "shell/uQtAdapt.h"

namespace {

// The text re-cased; the positions stay valid because only ASCII letters
// change case.
QString AutoCased(const QString& text) {
  return QStr(AutoCaseText(StdStr(text)));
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
  const QString cased = AutoCased(text());
  // Text that is already right is left alone, since setText would clear the undo history and move
  // the caret.
  if (cased == text()) return;
  // Read before setText, which drops the selection.
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int length = static_cast<int>(selectedText().size());
  const bool caretAtStart = hasSelectedText() && cursorPosition() == start;
  FChanging = true;
  setText(cased);
  if (length > 0) {
    // A negative length selects backwards and keeps the caret at the start: for start 2 and length
    // 3, setSelection(5, -3) leaves it at 2.
    if (caretAtStart)
      setSelection(start + length, -length);
    else
      setSelection(start, length);
  } else {
    setCursorPosition(start);
  }
  FChanging = false;
}

TKsRzComboBox::TKsRzComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::editTextChanged, this, [this] { Change(); });
}

void TKsRzComboBox::Change() {
  // A combo box that is not editable has no line edit.
  if (FAutoCase != eEnabled || FChanging || !lineEdit()) return;
  QLineEdit* edit = lineEdit();
  const QString cased = AutoCased(edit->text());
  if (cased == edit->text()) return;
  const int caret = edit->cursorPosition();
  FChanging = true;
  edit->setText(cased);
  edit->setCursorPosition(caret);
  FChanging = false;
}

TKsRzCCListBox::TKsRzCCListBox(QWidget* parent) : QListWidget(parent) {
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setFrameShape(QFrame::StyledPanel);
}

// Takes the focus as soon as it is shown, so the keyboard works in the list without a click.
void TKsRzCCListBox::showEvent(QShowEvent* event) {
  QListWidget::showEvent(event);
  setFocus(Qt::PopupFocusReason);
}

TKsRzPanel::TKsRzPanel(QWidget* parent) : QFrame(parent) {}

void TKsRzPanel::moveEvent(QMoveEvent* event) {
  QFrame::moveEvent(event);
  if (OnMove) OnMove(*this);
}

// Without a name the program's own is used, its last extension replaced: quorin.bin gives
// quorin.INI. A leading dot is not taken for an extension, so .quorin gives .quorin.INI.
std::string TKsIniFileStore::GetIniFileName() const {
  std::string name = IniFileName;
  if (name.empty()) {
    name = BaseName(GetExeName());
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".INI";
  }
  // Only the last part of the path is searched for a dot: /etc/app.d/settings still gets .INI.
  if (BaseName(name).find('.') == std::string::npos) name += ".INI";
  return name;
}

// UseExeDir wins and drops any folder in the name; otherwise a name with a slash is used as it
// stands, and a bare name goes to the folder of GetWindowsDir.
std::string TKsIniFileStore::GetIniFilePath() const {
  const std::string name = GetIniFileName();
  if (UseExeDir) return FileInFolder(GetProgramDir(), BaseName(name));
  if (name.find('/') != std::string::npos) return name;
  return FileInFolder(GetWindowsDir(), name);
}

// The path is fixed here: a later change of IniFileName or UseExeDir has no effect on the file
// until the next Open.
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
