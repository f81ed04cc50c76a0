// The options dialog: its keys in the user's settings file, the colour
// schemes, the CSV delimiter codes and the refusal of an empty one, Cancel
// dropping edits, and OK reaching the open SQL editors and Beautify.

#include "designer/uEditorOptionsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "foundation/ksIniFiles.h"
#include "tests/designer/DesignerEditSupport.h"

namespace {

// Most checks follow one pattern: keys go into the demo user's settings file, a dialog is built
// from the session's context and shown, and then its controls, the file and the options shared
// with the editors are compared. The file is deleted before each test, so a key that a test does
// not write falls back to its default. Ini() opens the file anew on each call, which lets a check
// after OK read what the dialog has just stored. Show() hands the dialog to the test, so its
// controls can still be read after OK or Cancel has hidden it.
class EditorOptionsDlgTest : public DesignerEditTest {
protected:
  void SetUp() override {
    DesignerEditTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check
    // Demo would be used although its setup had stopped.
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
  }
  TIniFile Ini() { return TIniFile(Demo->UserIniFile()); }
  std::unique_ptr<TEditorOptionsDlg> Show() {
    auto dialog = std::make_unique<TEditorOptionsDlg>(Session->Context());
    dialog->show();
    // An ASSERT cannot stand here, because it returns without a value and this function must
    // return the dialog.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
};

TEST_F(EditorOptionsDlgTest, SchemesDecideTheColours) {
  {
    // The inner block ends this object before the loop below opens the same file again.
    TIniFile ini = Ini();
    ini.WriteInteger("EditorOptionsDlg", "BackgroundColor", ColourToInt(QColor(10, 20, 30)));
    ini.WriteInteger("EditorOptionsDlg", "ReservedFontColor", ColourToInt(QColor(200, 100, 0)));
    ini.WriteString("EditorOptionsDlg", "FontName", "Monospace");
    ini.WriteInteger("EditorOptionsDlg", "FontSize", 12);
  }
  struct TCase {
    int Scheme;
    QColor Background;
    QColor Reserved;
    bool CombosEnabled;
  };
  // Schemes 0 and 1 bring fixed colours and lock the colour combos. Scheme 2 takes the stored
  // values, here (10, 20, 30) and (200, 100, 0), and lets the combos be edited.
  const TCase cases[] = {
      {0, Qt::white, QColor(0, 0, 128), false},
      {1, QColor(0, 0, 128), Qt::white, false},
      {2, QColor(10, 20, 30), QColor(200, 100, 0), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scheme);
    Ini().WriteInteger("EditorOptionsDlg", "ColorScheme", c.Scheme);
    auto dialog = Show();
    EXPECT_EQ(c.CombosEnabled, dialog->cbBackground->isEnabled());
    EXPECT_EQ(c.CombosEnabled, dialog->cbStrings->isEnabled());
    EXPECT_EQ(c.Background, dialog->Preview->Style().Background);
    EXPECT_EQ(c.Reserved, dialog->Preview->Style().Reserved);
    EXPECT_EQ(12, dialog->Preview->Style().FontSize);
    // OK has not been pressed: showing the dialog is already enough for the shared options to
    // follow the scheme.
    EXPECT_EQ(c.Background, EditorOptions().EditorStyle().Background);
    // The preview shows its keywords in the scheme's colour.
    const QTextBlock first = dialog->Preview->document()->firstBlock();
    // This must be an ASSERT, since front() on an empty list is undefined.
    ASSERT_FALSE(first.layout()->formats().isEmpty());
    EXPECT_EQ(c.Reserved, first.layout()->formats().front().format.foreground().color());
  }
  // The stored colours are left as they were whatever the scheme.
  EXPECT_EQ(ColourToInt(QColor(10, 20, 30)), Ini().ReadInteger("EditorOptionsDlg", "BackgroundColor", 0));
}

TEST_F(EditorOptionsDlgTest, DelimiterCodesSelectTheirButtons) {
  struct TCase {
    const char* Stored;
    const char* Button;
    const char* Other;
    const char* Delimiter;
  };
  // Tab and space are stored as the letters t and s, the other delimiters as themselves. The bar
  // has no button of its own, so it selects rbOther and appears in edOther.
  const TCase cases[] = {
      {"t", "rbTab", "", "\t"},      {"s", "rbSpace", "", " "},  {",", "rbComma", "", ","},
      {";", "rbSemicolon", "", ";"}, {"|", "rbOther", "|", "|"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    Ini().WriteString("EditorOptionsDlg", "CSVDelimiter", c.Stored);
    auto dialog = Show();
    // The button is found by its Qt object name, which therefore has to match the text in the
    // table.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>(c.Button)->isChecked());
    EXPECT_EQ(c.Other, dialog->edOther->text().toStdString());
    EXPECT_EQ(c.Delimiter, Session->Params->GetExportDelimiter());
    // OK writes the code back.
    QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(c.Stored, Ini().ReadString("EditorOptionsDlg", "CSVDelimiter", ""));
  }
}

TEST_F(EditorOptionsDlgTest, EmptyOtherDelimiterKeepsTheDialogOpen) {
  Ini().WriteString("EditorOptionsDlg", "CSVDelimiter", ",");
  auto dialog = Show();
  dialog->PageControl->setCurrentIndex(2);
  QTest::mouseClick(dialog->rbOther, Qt::LeftButton);
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(2, dialog->PageControl->currentIndex());
  EXPECT_EQ((std::vector<std::string>{"You have chosen an empty user-defined CSV delimiter "}),
            Session->Messages());
  // The refused OK has written nothing: the comma is still stored although rbOther is now checked.
  EXPECT_EQ(",", Ini().ReadString("EditorOptionsDlg", "CSVDelimiter", ""));
  // A character typed in the field makes OK go through.
  QTest::keyClicks(dialog->edOther, "#");
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ("#", Ini().ReadString("EditorOptionsDlg", "CSVDelimiter", ""));
  EXPECT_EQ("#", Session->Params->GetExportDelimiter());
}

TEST_F(EditorOptionsDlgTest, CancelDropsTheEdits) {
  Ini().WriteInteger("EditorOptionsDlg", "Beautify", 0);
  Ini().WriteString("EditorOptionsDlg", "CSVStringQuote", "\"");
  auto dialog = Show();
  dialog->cbBeautify->setCurrentIndex(1);
  dialog->cbStringQuotes->setCurrentIndex(2);
  dialog->cbShowAlerts->setChecked(false);
  QTest::mouseClick(dialog->CancelBtn, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  // Cancel also puts the controls back, not just the file: the combo returns from 1 to the stored
  // 0.
  EXPECT_EQ(0, dialog->cbBeautify->currentIndex());
  EXPECT_TRUE(dialog->cbShowAlerts->isChecked());
  // The default of -1 tells a missing key from a stored 0.
  EXPECT_EQ(0, Ini().ReadInteger("EditorOptionsDlg", "Beautify", -1));
  EXPECT_EQ(0, EditorOptions().Beautify);
  EXPECT_EQ("\"", Session->Params->GetTextQualifier());
}

TEST_F(EditorOptionsDlgTest, OKReachesTheOpenEditorsAndBeautify) {
  TVexaQuery& query = MakeQuery({"select name from patients where x = 'Ab'"});
  TTestDesigner& designer = Open(query);
  auto dialog = Show();
  dialog->cbScheme->setCurrentIndex(1);
  dialog->cbBeautify->setCurrentIndex(1);
  dialog->cbStringQuotes->setCurrentIndex(2);
  dialog->cbShowAlerts->setChecked(false);
  QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  EXPECT_EQ(QColor(0, 0, 128), designer.Frame->Editor().Style().Background);
  EXPECT_EQ(QColor(255, 255, 0), designer.Frame->Editor().Style().Font);
  EXPECT_EQ(1, Ini().ReadInteger("EditorOptionsDlg", "ColorScheme", -1));
  EXPECT_EQ(1, Ini().ReadInteger("EditorOptionsDlg", "Beautify", -1));
  // The third entry is stored as a word, while the session's text qualifier becomes the empty
  // string.
  EXPECT_EQ("{none}", Ini().ReadString("EditorOptionsDlg", "CSVStringQuote", ""));
  // The default is true, so false can only come from a value that OK has stored.
  EXPECT_FALSE(Ini().ReadBool("RemoteReporting", "ShowAlerts", true));
  EXPECT_EQ("", Session->Params->GetTextQualifier());
  designer.Frame->Beautify();
  EXPECT_EQ("SELECT NAME FROM PATIENTS WHERE X = 'Ab'", query.GetStatements().GetItem(0)->GetSQL());
  // Rule 0 lower-cases what is not a keyword, leaving the literal.
  Ini().WriteInteger("EditorOptionsDlg", "Beautify", 0);
  // The key was written straight into the file, past the dialog, so the shared options must be
  // loaded again before Beautify can follow it.
  EditorOptions().Load();
  designer.Frame->Beautify();
  EXPECT_EQ("SELECT name FROM patients WHERE x = 'Ab'", query.GetStatements().GetItem(0)->GetSQL());
}

} // namespace
