// The designer's Output page driven headless: output buttons after deleting
// and clearing, the output name rule, the export kind that writes its file
// at once, shortcuts that reach the focused editor while their command is
// disabled, and printing to a PDF file.

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "designer/output/uDataExportFrame.h"
#include "designer/uSQLEditor.h"
#include "engine/outputs/uQueryHitlist.h"
#include "foundation/ksSysUtils.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "tests/designer/OutputTestSupport.h"

namespace {

std::vector<std::pair<QString, int>> Buttons(TOutputPage& page) {
  std::vector<std::pair<QString, int>> buttons;
  for (QAction* action : page.OutputButtons->actions())
    buttons.emplace_back(action->text(), action->data().toInt());
  return buttons;
}

} // namespace

using OutputPageTest = OutputDesignerTest;

TEST_F(OutputPageTest, DeletingTheMiddleOfThreeOutputsKeepsTheOthersButtonsAndClearingRemovesThemAll) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  const char* const names[] = {"First", "Middle", "Last"};
  for (const char* name : names) {
    ASSERT_TRUE(Command(*form, "ActionNewGridOutput"));
    form->Query().GetCurrentOutput()->SetOutputName(name);
  }
  ASSERT_EQ(3u, Buttons(page).size());
  // The middle button makes its output current; Delete asks first.
  page.OutputButtons->actions()[1]->trigger();
  EXPECT_EQ(1, form->Query().CurrentOutputIndex);
  Session->Prompter.Answers = {mrNo};
  ASSERT_TRUE(Command(*form, "ActionDeleteOutput"));
  EXPECT_EQ(3, form->Query().GetOutputs().GetCount());
  ASSERT_TRUE(Command(*form, "ActionDeleteOutput"));
  EXPECT_EQ("Are you sure you wish to delete Middle", Session->Prompter.Entries.back().Message);
  const std::vector<std::pair<QString, int>> expected{{"First", 0}, {"Last", 1}};
  EXPECT_EQ(expected, Buttons(page));
  int pressed = 0;
  for (QAction* action : page.OutputButtons->actions())
    pressed += action->isChecked() && action->data().toInt() == form->Query().CurrentOutputIndex;
  EXPECT_EQ(1, pressed);

  // Clearing removes every button, renamed ones too, and hides the grid bars.
  ASSERT_TRUE(Command(*form, "dxBarBClearOutputs"));
  EXPECT_TRUE(Buttons(page).empty());
  EXPECT_EQ(0, form->Query().GetOutputs().GetCount());
  EXPECT_EQ(-1, form->Query().CurrentOutputIndex);
  EXPECT_FALSE(page.OutputGridBar->isVisible());
  EXPECT_FALSE(Enabled(*form, "ActionDeleteOutput"));
  EXPECT_TRUE(form->Modified);
}

// "New Hitlist Output" is offered where the host system keeps hit lists (the
// demo's local host system) and nowhere else, with the reason.
TEST_F(OutputPageTest, NewHitlistOutputIsEnabledOnlyWhereTheHostKeepsHitLists) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  EXPECT_TRUE(Enabled(*form, "ActionNewHitlistOutput"));
  EXPECT_EQ("", form->Shell().DisabledReason("ActionNewHitlistOutput"));
  ASSERT_TRUE(Command(*form, "ActionNewHitlistOutput"));
  EXPECT_NE(nullptr, dynamic_cast<TQueryOutputHitlist*>(form->Query().GetCurrentOutput()));

  // Without a host system (its interface object let go) a new designer
  // offers no hit list.
  ASSERT_NE(nullptr, GetHostInterface(*Session->Params));
  Session->Params->Services.ReleaseHostInterface(*Session->Params);
  ASSERT_EQ(nullptr, GetHostInterface(*Session->Params));
  QPointer<TSQLForm> hostless = qobject_cast<TSQLForm*>(Main->OpenWindow(TWindowKey::QueryName("")));
  Settle(hostless);
  ASSERT_TRUE(hostless);
  EXPECT_FALSE(Enabled(*hostless, "ActionNewHitlistOutput"));
  EXPECT_EQ("The host system does not keep hit lists",
            hostless->Shell().DisabledReason("ActionNewHitlistOutput"));
  EXPECT_TRUE(Enabled(*hostless, "ActionNewGridOutput"));
}

TEST_F(OutputPageTest, OutputNamesThatCannotNameASheetOrFileAreRefused) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  NewGrid(*form);
  const std::pair<const char*, const char*> cases[] = {
      {"Register*", "The name may not contain \\ / ? * [ or ] characters"},
      {"a/b", "The name may not contain \\ / ? * [ or ] characters"},
      {"Sheet [1]", "The name may not contain \\ / ? * [ or ] characters"},
      {"..", "'..' is not a valid file name"},
      {"Tab\tName", "'Tab\tName' is not a valid file name"},
      {"Register 2024", ""}};
  for (const auto& [name, message] : cases) {
    Session->Prompter.Entries.clear();
    EXPECT_EQ(std::string(message).empty(), page.ValidOutputName(name)) << name;
    EXPECT_EQ(message, Session->Prompter.Entries.empty() ? "" : Session->Prompter.Entries.back().Message);
  }

  // Through the rename prompt: a refused name changes nothing, an accepted one names output and button.
  const std::string before = form->Query().GetCurrentOutput()->GetOutputName();
  for (const char* typed : {"Bad?Name", "Diabetes"}) {
    WhenDialog([typed](QDialog& dialog) {
      auto* edit = dialog.findChild<QLineEdit*>("Edit1");
      edit->selectAll();
      QTest::keyClicks(edit, typed);
      QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    });
    ASSERT_TRUE(Command(*form, "ActionRename"));
    if (std::string(typed) == "Bad?Name") {
      EXPECT_EQ(before, form->Query().GetCurrentOutput()->GetOutputName());
    }
  }
  EXPECT_EQ("Diabetes", form->Query().GetCurrentOutput()->GetOutputName());
  EXPECT_EQ("Diabetes", Buttons(page).back().first);
}

TEST_F(OutputPageTest, ChoosingCSVFileWritesTheFileAtOnce) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 5"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  TQueryOutputGrid& grid = NewGrid(*form);
  TWizardAnswer cancel(false);
  page.OutputFrame1->DropItemAt(page.OutputFrame1->DataNode("Statement 1"), 0, 0);
  ASSERT_EQ(1, grid.OutputObjects.GetCount());
  EXPECT_FALSE(Enabled(*form, "ActionRefreshExport"));
  const std::string path = grid.GetCSVFilePath();
  std::filesystem::remove(path);

  // Keys on the combo: "None" -> "Excel via COM" -> "Excel speed COM" -> "CSV File".
  // The first step starts an export; the steps made while it runs ask for
  // one more, of the kind chosen last, not for one each.
  int exports = 0;
  page.OnExported = [&exports, told = page.OnExported] {
    ++exports;
    if (told) told();
  };
  page.dxBarImageCBExport->setFocus();
  for (int i = 0; i < 3; ++i)
    QTest::keyClick(page.dxBarImageCBExport, Qt::Key_Down);
  EXPECT_EQ(gekCSV, grid.ExportToExcel);
  Settle(form);
  EXPECT_EQ(2, exports);
  EXPECT_EQ(gekCSV, grid.ExportToExcel);
  ASSERT_TRUE(std::filesystem::exists(path)) << path << "\n" << Messages();
  const std::string text = ReadFileBytes(path);
  // The data set's five rows, nothing else on the grid.
  EXPECT_EQ(0u, text.find("1,")) << text;
  EXPECT_EQ(5, std::count(text.begin(), text.end(), '\n')) << text;
  EXPECT_TRUE(form->Shell().Action("dxBarAutoClear")->isChecked());
  EXPECT_FALSE(Enabled(*form, "dxBarAutoClear"));
  EXPECT_FALSE(Enabled(*form, "dxBarBViewExcel"));
  EXPECT_TRUE(Enabled(*form, "ActionRefreshExport"));
  // The Output Files page shows what was written.
  EXPECT_TRUE(form->PageControl->isTabVisible(TSQLForm::pgOutputFiles));
}

TEST_F(OutputPageTest, CtrlDReachesTheSQLEditorWhileFillDownIsDisabledAndFillsOnTheSheet) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  TQueryOutputGrid& grid = NewGrid(*form);
  TOutputObject& label = grid.OutputObjects.AddObject(odtText, 1, 1, nullptr);
  label.Text = "Total";
  page.OutputFrame1->Redraw();

  // On the Edit page Fill Down is disabled: the key opens the editor's date picker.
  form->PageControl->setCurrentIndex(TSQLForm::pgEdit);
  QApplication::processEvents();
  auto* editor = qobject_cast<TSQLEditor*>(form->FrameStatements->Editor());
  ASSERT_NE(nullptr, editor);
  QApplication::setActiveWindow(form);
  editor->setFocus();
  EXPECT_FALSE(Enabled(*form, "ActionFillDown"));
  QSignalSpy dates(editor, &TSQLEditor::DateRequested);
  QTest::keyClick(editor, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(1, dates.count());
  EXPECT_EQ(1, grid.OutputObjects.GetCount());
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();

  // On the Output page with the label and two cells below selected, Ctrl+D fills.
  form->PageControl->setCurrentIndex(TSQLForm::pgOutput);
  QApplication::processEvents();
  TOutputGridView& sheet = *page.OutputFrame1->Sheet;
  sheet.SelectRect({0, 0, 0, 2});
  sheet.setFocus();
  EXPECT_TRUE(Enabled(*form, "ActionFillDown"));
  EXPECT_FALSE(Enabled(*form, "ActionFillRight"));
  QTest::keyClick(&sheet, Qt::Key_D, Qt::ControlModifier);
  ASSERT_EQ(3, grid.OutputObjects.GetCount());
  for (int row = 2; row <= 3; ++row) {
    TOutputObject* copy = grid.OutputObjects.ObjectAt(row, 1);
    ASSERT_NE(nullptr, copy) << row;
    EXPECT_EQ("Total", copy->GetText());
    EXPECT_EQ("Total", sheet.Model()->CellText(row - 1, 0).toStdString());
  }
  EXPECT_EQ(1, dates.count());
}

TEST_F(OutputPageTest, CtrlRFillsRightOnTheSheetAndOpensReplaceOnTheEditPage) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  TQueryOutputGrid& grid = NewGrid(*form);
  TOutputObject& label = grid.OutputObjects.AddObject(odtText, 1, 1, nullptr);
  label.Text = "Total";
  page.OutputFrame1->Redraw();
  QAction* replace = form->Shell().Action("dxBarBReplace");
  ASSERT_NE(nullptr, replace);

  // On the Output page with the label and two cells beside it selected, Ctrl+R
  // fills right: the replace wizard, a command of the Edit page, does not own it there.
  form->PageControl->setCurrentIndex(TSQLForm::pgOutput);
  QApplication::processEvents();
  QApplication::setActiveWindow(form);
  TOutputGridView& sheet = *page.OutputFrame1->Sheet;
  sheet.SelectRect({0, 0, 2, 0});
  sheet.setFocus();
  EXPECT_TRUE(Enabled(*form, "ActionFillRight"));
  EXPECT_FALSE(replace->isEnabled());
  EXPECT_TRUE(form->Shell().KeyClashes().empty());
  QTest::keyClick(&sheet, Qt::Key_R, Qt::ControlModifier);
  ASSERT_EQ(3, grid.OutputObjects.GetCount());
  for (int col = 2; col <= 3; ++col) {
    TOutputObject* copy = grid.OutputObjects.ObjectAt(1, col);
    ASSERT_NE(nullptr, copy) << col;
    EXPECT_EQ("Total", copy->GetText());
  }
  EXPECT_FALSE(replace->isChecked());

  // On the Edit page the key opens the replace wizard.
  form->PageControl->setCurrentIndex(TSQLForm::pgEdit);
  QApplication::processEvents();
  form->FrameStatements->Editor()->setFocus();
  EXPECT_FALSE(Enabled(*form, "ActionFillRight"));
  EXPECT_TRUE(replace->isEnabled());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(replace->isChecked());
  EXPECT_EQ(3, grid.OutputObjects.GetCount());
}

TEST_F(OutputPageTest, ADataExportHidesTheGridBarsAndPrintingWritesAPdf) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 40"});
  ASSERT_TRUE(form);
  TOutputPage& page = Page(*form);
  TQueryOutputGrid& grid = NewGrid(*form);
  EXPECT_TRUE(page.OutputGridBar->isVisible());
  TWizardAnswer cancel(false);
  page.OutputFrame1->DropItemAt(page.OutputFrame1->DataNode("Statement 1"), 1, 1);
  form->Query().SetPrintHeader("Register header");

  TTempDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir.File("grid.pdf")));
  page.PrintTo(printer);
  const std::string pdf = ReadFileBytes(dir.File("grid.pdf"));
  EXPECT_EQ(0u, pdf.find("%PDF"));
  EXPECT_NE(std::string::npos, pdf.find("/Type /Page")) << pdf.size();
  (void)grid;

  ASSERT_TRUE(Command(*form, "ActionNewDatasetExportOutput"));
  EXPECT_FALSE(page.OutputGridBar->isVisible());
  EXPECT_TRUE(page.DataExportFrame1->isVisible());
  EXPECT_FALSE(Enabled(*form, "ActionPrint"));
  EXPECT_FALSE(Enabled(*form, "ActionFillDown"));
  // Back to the grid: its bars again.
  page.OutputButtons->actions()[0]->trigger();
  EXPECT_TRUE(page.OutputGridBar->isVisible());
  EXPECT_TRUE(page.OutputFrame1->isVisible());
}
