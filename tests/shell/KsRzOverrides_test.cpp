// The shared controls: re-casing edits and combo boxes keep the caret, the
// pop-up list and the panel, and the INI store's file names.

#include <gtest/gtest.h>

#include <QTest>

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/KsRzOverrides.h"

namespace {

// Drives the shared controls with real key, input method and move events and compares the text,
// caret or selection left behind, then checks how the INI store builds its path and when it can be
// read. Each test gets its own folder, and the fixture points the configuration and program folder
// variables into it before the test body runs. The application object is made first, since Qt
// allows no widget without one.
class ControlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    setenv("QUORIN_CONFIG_DIR", Folder.File("config").c_str(), 1);
    setenv("QUORIN_PROGRAM_DIR", Folder.File("program").c_str(), 1);
  }
  TTempDir Folder;
};

TEST_F(ControlsTest, AutoCaseEditKeepsTheCaret) {
  TKsRzEdit edit;
  edit.SetAutoCase(eEnabled);
  edit.show();
  QTest::keyClicks(&edit, "mr mcdonald");
  EXPECT_EQ(AutoCaseText("mr mcdonald"), edit.text().toStdString());
  // Only the first four characters are spelt out; how the rest of the name is cased is left to
  // AutoCaseText.
  EXPECT_EQ("Mr M", edit.text().toStdString().substr(0, 4));
  EXPECT_EQ(11, edit.cursorPosition());
  // Typing inside the text keeps the caret after the new letter.
  QTest::keyClick(&edit, Qt::Key_Home);
  QTest::keyClick(&edit, Qt::Key_Right);
  QTest::keyClick(&edit, Qt::Key_Right);
  // The caret stands at 2, after "Mr", so typing " j" gives "Mr j" followed by the old " m..."
  // part, and the caret must end at 4, not at the end of the text.
  QTest::keyClicks(&edit, " j");
  EXPECT_EQ(AutoCaseText("Mr j " + AutoCaseText("mr mcdonald").substr(3)), edit.text().toStdString());
  EXPECT_EQ(4, edit.cursorPosition());
  SaveScreenshot(edit, "AutoCaseEdit");

  // Without SetAutoCase the typed text stays as it is.
  TKsRzEdit plain;
  plain.show();
  QTest::keyClicks(&plain, "mr mcdonald");
  EXPECT_EQ("mr mcdonald", plain.text().toStdString());
}

TEST_F(ControlsTest, AutoCaseComboBox) {
  TKsRzComboBox combo;
  // Must come first: a combo box has no line edit until it is editable.
  combo.setEditable(true);
  combo.SetAutoCase(eEnabled);
  combo.show();
  QTest::keyClicks(combo.lineEdit(), "dr who");
  EXPECT_EQ("Dr Who", combo.currentText().toStdString());
  EXPECT_EQ(6, combo.lineEdit()->cursorPosition());
}

// Text that arrives with a selection (an input method's committed text and
// its suggestion selected) keeps the selection through the re-casing, in
// the edit box and in the combo box's edit alike.
TEST_F(ControlsTest, AutoCaseKeepsTheSelection) {
  TKsRzEdit edit;
  edit.SetAutoCase(eEnabled);
  TKsRzComboBox combo;
  combo.setEditable(true);
  combo.SetAutoCase(eEnabled);
  for (QLineEdit* box : {static_cast<QLineEdit*>(&edit), combo.lineEdit()}) {
    SCOPED_TRACE(box == &edit ? "edit box" : "combo box");
    box->window()->show();
    box->setFocus();
    // The selection starts at 3 and is 5 long, which in "mr smith" covers "smith".
    QInputMethodEvent event("",
                            {QInputMethodEvent::Attribute(QInputMethodEvent::Selection, 3, 5, QVariant())});
    event.setCommitString("mr smith");
    QApplication::sendEvent(box, &event);
    EXPECT_EQ("Mr Smith", box->text().toStdString());
    EXPECT_EQ(3, box->selectionStart());
    EXPECT_EQ("Smith", box->selectedText().toStdString());
  }
}

TEST_F(ControlsTest, PopUpListAndPanel) {
  TKsRzCCListBox list;
  EXPECT_TRUE(list.windowFlags() & Qt::Tool);
  list.addItems({"One", "Two"});
  list.show();
  EXPECT_TRUE(list.isVisible());
  TKsRzPanel panel;
  int moves = 0;
  panel.OnMove = [&](TKsRzPanel& moved) {
    EXPECT_EQ(&panel, &moved);
    ++moves;
  };
  panel.show();
  // Showing the panel may already have raised OnMove, so the test counts from here and asks only
  // for at least one more call.
  const int before = moves;
  panel.move(panel.pos() + QPoint(25, 10));
  QApplication::processEvents();
  EXPECT_LT(before, moves);
}

TEST_F(ControlsTest, IniStoreNames) {
  struct TCase {
    std::string Name;
    bool UseExeDir;
    std::string Expected;
  };
  // The executable's name without folder and extension, plus ".INI": "tool.bin" gives "tool.INI".
  // A name with no dot, or with its only dot in front, is kept whole.
  const std::string exeIni = [] {
    std::string name = GetExeName().substr(GetExeName().rfind('/') + 1);
    return name.substr(0, name.rfind('.') == std::string::npos || name.rfind('.') == 0 ? name.size()
                                                                                       : name.rfind('.')) +
           ".INI";
  }();
  // A name without an extension gets ".INI", one that has an extension keeps it, an empty name
  // falls back to the executable's, and a full path is cut to its file name.
  const TCase cases[] = {
      {"Settings", false, GetWindowsDir() + "Settings.INI"},
      {"KsVexaQuorin.ini", false, GetWindowsDir() + "KsVexaQuorin.ini"},
      {"KsVexaQuorin.ini", true, GetProgramDir() + "KsVexaQuorin.ini"},
      {"", false, GetWindowsDir() + exeIni},
      {Folder.File("elsewhere/x.ini"), true, GetProgramDir() + "x.ini"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKsIniFileStore store;
    store.IniFileName = c.Name;
    store.UseExeDir = c.UseExeDir;
    EXPECT_EQ(c.Expected, store.GetIniFilePath());
  }
  TKsIniFileStore store;
  store.IniFileName = "Store";
  // Reading a store that has not been opened throws rather than returning the default.
  EXPECT_THROW(store.ReadString("A", "B", ""), Exception);
  {
    // The store is open only while this object lives; the end of the block closes it.
    TIniStoreOpen open(store);
    store.WriteString("Section", "Text", "value");
    store.WriteInteger("Section", "Number", 42);
    store.WriteBool("Section", "Flag", true);
  }
  EXPECT_FALSE(store.IsOpen());
  TIniStoreOpen open(store);
  EXPECT_EQ("value", store.ReadString("Section", "Text", ""));
  EXPECT_EQ(42, store.ReadInteger("Section", "Number", 0));
  EXPECT_TRUE(store.ReadBool("Section", "Flag", false));
  // Read past the store, to show that the values reached the file on disk under the completed
  // name.
  EXPECT_EQ("value", TIniFile(GetWindowsDir() + "Store.INI").ReadString("Section", "Text", ""));
}

} // namespace
