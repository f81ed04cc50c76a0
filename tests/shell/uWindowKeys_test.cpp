// One owner per key in every window of the program: the screenshot tool
// (quorin-screenshots --keys) makes each window and dialog of the program on
// the demo setup, lists its commands with their keys, the Alt+letter keys of
// its captions (menus, buttons, labels, group boxes, tabs) with their owners,
// the keys a control answers itself (the SQL editor's pop-up keys), which no
// command may own, and every key that two enabled actions own with the focus
// on one of its controls, or that two captions own.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

class WindowKeysTest : public ShellDemoTest {};

// The lines of the listing that begin with the word.
std::vector<std::string> Lines(const std::vector<std::string>& listing, const std::string& word) {
  std::vector<std::string> found;
  for (const std::string& line : listing)
    if (line.rfind(word + " ", 0) == 0) found.push_back(line);
  return found;
}

TEST_F(WindowKeysTest, EveryWindowListsItsCommandKeysAndNoKeyHasTwoOwners) {
  TTempDir pictures;
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUORIN_PASSWORD", TDemoRunSetup::Password);
  // The tool loads embedded Firebird, whose exit the leak scan cannot follow.
  environment.insert("ASAN_OPTIONS", "detect_leaks=0");
  tool.setProcessEnvironment(environment);
  tool.start(QUORIN_SCREENSHOTS_EXE, {"--keys", QString::fromStdString(pictures.Path().string()),
                                      DemoFirebirdDataName, TDemoRunSetup::Login});
  ASSERT_TRUE(tool.waitForStarted());
  ASSERT_TRUE(tool.waitForFinished(-1));
  const std::string errors = tool.readAllStandardError().toStdString();
  std::vector<std::string> listing;
  for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    listing.push_back(line.toStdString());
  // The commands and their keys, window by window, in the test's output.
  for (const std::string& line : listing)
    std::cout << line << "\n";
  std::cout.flush();

  const std::vector<std::string> windows = Lines(listing, "window");
  const std::vector<std::string> commands = Lines(listing, "command");
  // Every window the tool makes (the main window, the explorer, the
  // designer, the table viewer and the dialogs) is there with its contract.
  EXPECT_GE(windows.size(), 70u) << errors;
  for (const char* kind : {"TMainForm", "TExplorerForm", "TSQLForm", "TTableForm", "TQuorinLoginDlg",
                           "TIBInfoDlg", "TRunQueryDlg", "TdlgRunScript", "THelpViewer"}) {
    bool listed = false;
    for (const std::string& window : windows)
      listed = listed || window.find(std::string(" ") + kind + " ") != std::string::npos;
    EXPECT_TRUE(listed) << kind;
  }
  EXPECT_GT(commands.size(), 100u);
  // The designer's SQL editor answers its pop-up keys itself, Ctrl+Space
  // (completion) among them; a command of the window owning one where the
  // editor has the focus is told as a clash below.
  const std::vector<std::string> controls = Lines(listing, "control");
  for (const char* key : {"Ctrl+Space", "Ctrl+H", "Ctrl+Q", "Ctrl+D"})
    EXPECT_NE(controls.end(), std::find(controls.begin(), controls.end(),
                                        std::string("control QueryDesigner SQLEdit ") + key))
        << key;
  // Only the prompter's message boxes are outside the contract.
  for (const std::string& loose : Lines(listing, "nocontract"))
    EXPECT_NE(std::string::npos, loose.find(" QMessageBox ")) << loose;
  // The Alt+letter keys of the captions are listed with their owners: in
  // the designer Alt+S is the Statement menu's alone.
  const std::vector<std::string> mnemonics = Lines(listing, "mnemonic");
  EXPECT_GT(mnemonics.size(), 100u);
  EXPECT_NE(mnemonics.end(), std::find(mnemonics.begin(), mnemonics.end(),
                                       "mnemonic QueryDesigner Alt+S: menu \"&Statement\""));
  for (const std::string& clash : Lines(listing, "clash"))
    ADD_FAILURE() << "A key owned twice in a window: " << clash;
  // A window the test setup cannot make (it has no repository) is told on
  // the standard error, and makes the exit code 1 as a clash would.
  EXPECT_EQ(QProcess::NormalExit, tool.exitStatus()) << errors;
  std::cout << errors;
}

} // namespace
