#pragma once
// The designer on the demo setup with its query run, for the output
// designer's tests: a logged-in main window, a designer on a new or stored
// query, runs settled, and the Output page's parts.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>

#include "designer/output/uCellLabelDlg.h"
#include "designer/output/uChartDlg.h"
#include "designer/output/uConditionalFormatDlg.h"
#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputFormatDlg.h"
#include "designer/output/uOutputFrame.h"
#include "designer/output/uOutputGridView.h"
#include "designer/output/uOutputPage.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uQueryCats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "shell/uMAIN.h"
#include "shell/uStartOptions.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uSessionWork.h"

// Runs act on the modal dialog of type T as soon as it shows; act closes it.
template <class T> void WhenModalIs(std::function<void(T&)> act) {
  WhenDialog([act](QDialog& shown) {
    auto* dialog = dynamic_cast<T*>(&shown);
    if (!dialog) {
      ADD_FAILURE() << "another dialog shows: " << shown.objectName().toStdString();
      shown.reject();
      return;
    }
    act(*dialog);
  });
}

// Through the frame's own dialogs, as a user does: a double-click on the
// data set cell opens its field function, whose Edit button opens the
// conditional formats; condition 1 becomes "equal to" value (typed in the
// value button's formula dialog), bold on cellColour; Save.
inline void AddConditionalFormatByDialogs(TOutputFrame& frame, int sheetRow, int sheetCol,
                                          const QString& value, int cellColour) {
  WhenModalIs<TOutputFormatDlg>([value, cellColour](TOutputFormatDlg& fieldDialog) {
    WhenModalIs<TDlgConditionalFormat>([value, cellColour](TDlgConditionalFormat& dialog) {
      TConditionGroup& first = dialog.Groups[0];
      first.cmbComparator->setCurrentIndex(first.cmbComparator->findText("equal to"));
      EXPECT_TRUE(first.btnFormula1->isVisible()) << "the value's formula button";
      WhenModalIs<TOutputCellLabelDlg>([value](TOutputCellLabelDlg& formula) {
        EXPECT_EQ("Define conditional cell formula", formula.windowTitle().toStdString());
        formula.EditText->selectAll();
        QTest::keyClicks(formula.EditText, value);
        QTest::mouseClick(formula.OKButton, Qt::LeftButton);
      });
      QTest::mouseClick(first.btnFormula1, Qt::LeftButton);
      EXPECT_EQ(value, first.edtFormula1->text());
      WhenModalIs<TDlgFormatCells>([cellColour](TDlgFormatCells& cells) {
        QTest::mouseClick(cells.chkBold, Qt::LeftButton, {}, QPoint(4, cells.chkBold->height() / 2));
        cells.RzColorCells->SetColour(cellColour);
        QTest::keyClick(&cells, Qt::Key_Return);
      });
      QTest::mouseClick(first.btnFormat, Qt::LeftButton);
      QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    });
    QTest::mouseClick(fieldDialog.btnEdit, Qt::LeftButton);
    QTest::mouseClick(fieldDialog.btnSave, Qt::LeftButton);
  });
  TOutputGridView& sheet = *frame.Sheet;
  const QRect cell = sheet.visualRect(sheet.Model()->index(sheetRow, sheetCol));
  QTest::mouseDClick(sheet.viewport(), Qt::LeftButton, {}, cell.center());
}

// The chart item dropped on the sheet with the selection (0-based sheet
// cells) taken as the chart's range in the chart designer, plotted, titled
// and stored with OK; the range the designer was offered.
inline std::string AddChartByDialog(TOutputFrame& frame, const TGridRect& selection, const QString& title) {
  frame.Sheet->SelectRect(selection);
  auto range = std::make_shared<std::string>();
  WhenModalIs<TChartDlg>([title, range](TChartDlg& dialog) {
    QTest::mouseClick(dialog.btnRange, Qt::LeftButton);
    *range = dialog.edtRange->text().toStdString();
    dialog.Shell().UpdateActions();
    dialog.RzPageControl1->setCurrentIndex(1);
    dialog.edtTitle->setText(title);
    QTest::mouseClick(dialog.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  frame.DropItemAt(frame.DataNode("Chart"), selection.Top, selection.Left);
  return *range;
}

// The dataset wizard's answer while a test runs (the dialog itself is the
// wizard's own test's business); the one plugged in before comes back after.
class TWizardAnswer {
public:
  TWizardAnswer(bool ok, TDatasetWizardChoice choice = {}) : FSaved(OutputObjectEditors().DatasetWizard) {
    OutputObjectEditors().DatasetWizard = [ok, choice](QWidget*, IPrompter&, TStatement&, bool allowed,
                                                       TDatasetWizardChoice& chosen) {
      chosen = choice;
      if (!allowed) chosen.ApplyAutoFilter = false;
      return ok;
    };
  }
  ~TWizardAnswer() { OutputObjectEditors().DatasetWizard = FSaved; }

private:
  decltype(TOutputObjectEditors::DatasetWizard) FSaved;
};

class OutputDesignerTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::remove(Demo->UserIniFile());
    Session = std::make_unique<TShellSession>();
    Main = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Main));
  }
  void TearDown() override {
    std::vector<QPointer<TSQLForm>> forms;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TSQLForm*>(window)) forms.emplace_back(form);
    for (const QPointer<TSQLForm>& form : forms)
      delete form.data();
    Settle(nullptr);
    Main.reset();
    Session.reset();
  }

  static int FirstCategoryID() {
    TVexaQueryCatList categories;
    categories.LoadFromDB(false);
    if (categories.GetCount() > 0) return categories.GetItem(0)->CategoryID;
    TVexaQueryCat& category = categories.AddNew();
    category.SetNameAndImage("Test reports", 0);
    EXPECT_TRUE(category.SaveToDB());
    return category.CategoryID;
  }

  // A stored query of the setup (catalogue row and file) with the statements.
  static int StoreQuery(const std::string& name, const std::vector<std::string>& statements) {
    TVexaQuery query;
    query.SetSQLName(name);
    query.CategoryID = FirstCategoryID();
    for (const std::string& sql : statements)
      query.GetStatements().AddNew().SetSQL(sql);
    EXPECT_TRUE(query.Save());
    return query.SQLID;
  }

  // The designer on the stored query (empty name: a new query holding the
  // statements), shown, run entirely and on its Output page.
  QPointer<TSQLForm> Designer(const std::vector<std::string>& statements, const std::string& stored = "") {
    QPointer<TSQLForm> form = qobject_cast<TSQLForm*>(Main->OpenWindow(TWindowKey::QueryName(stored)));
    Settle(form);
    if (!form) return form;
    if (stored.empty()) {
      TVexaQuery& query = form->Query();
      query.GetStatements().GetItem(0)->SetSQL(statements.front());
      for (std::size_t i = 1; i < statements.size(); ++i)
        query.GetStatements().AddNew().SetSQL(statements[i]);
      form->FrameStatements->Reload();
    }
    form->resize(1200, 800);
    form->show();
    form->RunQuery(true);
    Settle(form);
    EXPECT_EQ(TSQLForm::pgOutput, form->PageControl->currentIndex()) << Messages();
    return form;
  }

  static TOutputPage& Page(TSQLForm& form) { return *static_cast<TOutputPage*>(form.OutputPage); }

  // Runs the command when the window allows it now; false when disabled.
  static bool Command(TSQLForm& form, const char* name) {
    form.Shell().UpdateActions();
    QAction* action = form.Shell().Action(name);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    Settle(&form);
    return true;
  }
  static bool Enabled(TSQLForm& form, const char* name) {
    form.Shell().UpdateActions();
    return form.Shell().Action(name)->isEnabled();
  }

  // A new grid output made current, its designer shown.
  static TQueryOutputGrid& NewGrid(TSQLForm& form) {
    EXPECT_TRUE(Command(form, "ActionNewGridOutput"));
    return *dynamic_cast<TQueryOutputGrid*>(form.Query().GetCurrentOutput());
  }

  std::string Messages() const {
    std::string text;
    for (const std::string& message : Session->Messages())
      text += message + "\n";
    return text;
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Main;
};
