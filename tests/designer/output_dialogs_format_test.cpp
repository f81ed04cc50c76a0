// The output designer's small dialogs driven headless: conditional formats
// (opening without formats, the layout of a condition by its type and
// comparator, the OK checks, add and delete, a condition's own format), the
// field function dialog (parameters, and Cancel after a refused Save leaving
// the object as it was), the calculation cell's lists and refusals, choosing
// a field, the auto filter's corner objects and the dataset wizard's results.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "designer/output/uAutoFilterDlg.h"
#include "designer/output/uConditionalFormatDlg.h"
#include "designer/output/uDatasetWizard.h"
#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputCellFuncDlg.h"
#include "designer/output/uOutputFieldChange.h"
#include "designer/output/uOutputFormatDlg.h"
#include "tests/designer/OutputDialogsTestSupport.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "ui/uQtAdapt.h"

namespace {

// Empties a spin box as a user does: select its text and delete it.
void ClearSpin(QSpinBox* spin) {
  spin->setFocus();
  spin->selectAll();
  QTest::keyClick(spin, Qt::Key_Backspace);
  // A fatal assertion in a helper ends the helper alone, so the calling test goes on. The check is
  // on the text because a QSpinBox with no text still returns a number from value().
  ASSERT_EQ("", spin->cleanText().toStdString());
}

// Two ways of driving a dialog are used here. One built on the stack and shown stays within the
// test's reach, so several refusals can be tried and result() read afterwards. One run through its
// Execute function blocks until closed, so its steps are registered with WhenShown first, and what
// is checked is the data handed back. Refusals and questions are recorded by Session->Prompter and
// read with Messages().
class OutputFormatDialogsTest : public OutputDialogsTest {
protected:
  // Appends a condition and returns the stored one, not a copy, so a caller can set further
  // members, as with Formula2 = "9" below.
  TksSSConditionalFormat& AddFormat(TksSSConditionalFormats& formats, TConditionComparator comparator,
                                    const std::string& value, int colour) {
    TksSSConditionalFormat& format = formats.AddFormat();
    // The defaults go in first; set later they would overwrite the comparator, value and colour.
    format.SetDefaults();
    format.Comparator = comparator;
    format.Formula1 = value;
    format.Colour = colour;
    return format;
  }
};

TEST_F(OutputFormatDialogsTest, AnObjectWithoutFormatsShowsOneConditionAndCancelKeepsItsDefault) {
  TOutputObject& object = AddLabel(2, 2, "x");
  TksSSConditionalFormats& formats = object.GetConditionalFormats();
  WhenShown<TDlgConditionalFormat>([](TDlgConditionalFormat& dialog) {
    // The list was empty, yet opening the dialog gives one condition to fill in. Its undefined
    // comparator shows as no selection, index -1.
    EXPECT_EQ(1, dialog.ShownCount());
    EXPECT_FALSE(dialog.Groups[1].Group->isVisible());
    EXPECT_FALSE(dialog.Groups[2].Group->isVisible());
    EXPECT_EQ("No Format Set", dialog.Groups[0].pnlPreview->text());
    EXPECT_EQ(-1, dialog.Groups[0].cmbComparator->currentIndex());
    EXPECT_TRUE(dialog.btnAdd->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(ExecuteConditionalFormatDlg(nullptr, Context(), formats));
  // Cancel does not take back the condition added on opening, so the list has one entry, still
  // with its default colour and no comparator.
  ASSERT_EQ(1, formats.Count());
  EXPECT_EQ(0xFFFFFF, formats.GetItem(0)->Colour);
  EXPECT_EQ(ConditionTypeCellValue, formats.GetItem(0)->ConditionType);
  EXPECT_EQ(ccUndefined, formats.GetItem(0)->Comparator);
}

TEST_F(OutputFormatDialogsTest, TheSecondValueFollowsTheConditionTypeAndComparator) {
  TksSSConditionalFormats& formats = AddLabel(2, 2, "x").GetConditionalFormats();
  // Three conditions make the three groups visible; in a hidden group isVisible() would be false
  // whatever the rules say.
  for (int i = 0; i < 3; ++i)
    AddFormat(formats, ccBetween, "1", 0xFFFFFF).Formula2 = "9";
  TDlgConditionalFormat dialog(Context(), formats);
  dialog.show();
  // Group counts from 0. SecondShown is whether the second value's panel can be seen, and
  // SecondKept whether its text is still there: a formula on condition 1 hides the panel but keeps
  // the 9.
  struct TCase {
    int Group;
    const char* Type;
    const char* Comparator;
    bool SecondShown;
    bool SecondKept;
  };
  // Condition 1 keeps the second value for a formula whatever its
  // comparator; conditions 2 and 3 only with "between" or "not between".
  const TCase cases[] = {
      {0, "Cell Value Is", "equal to", false, false},  {0, "Cell Value Is", "between", true, true},
      {0, "Cell Value Is", "not between", true, true}, {0, "Formula Is", "equal to", false, true},
      {0, "Formula Is", "between", false, true},       {1, "Formula Is", "greater than", false, false},
      {1, "Cell Value Is", "not between", true, true}, {1, "Formula Is", "between", false, true},
      {2, "Cell Value Is", "less than", false, false}, {2, "Cell Value Is", "between", true, true},
  };
  for (const TCase& c : cases) {
    TConditionGroup& group = dialog.Groups[c.Group];
    // An earlier case in the same group may have emptied the second value, so both lists are put
    // back to their first entry and the 9 is typed again. The outcome is checked after type and
    // comparator are both chosen: for condition 2, Formula Is and then greater than ends with an
    // empty box.
    group.cmbComparator->setCurrentIndex(0);
    group.cmbCell->setCurrentIndex(0);
    group.edtFormula2->setText("9");
    Choose(group.cmbCell, c.Type);
    Choose(group.cmbComparator, c.Comparator);
    const std::string name = std::to_string(c.Group + 1) + " " + c.Type + " " + c.Comparator;
    EXPECT_EQ(c.SecondShown, group.pnlFormula2->isVisible()) << name;
    EXPECT_EQ(c.SecondKept ? "9" : "", StdStr(group.edtFormula2->text())) << name;
    // The comparator stays reachable: a formula needs one before OK.
    EXPECT_TRUE(group.cmbComparator->isVisible()) << name;
  }
}

TEST_F(OutputFormatDialogsTest, OKChecksEachShownConditionInOrderThenWritesThemBack) {
  TksSSConditionalFormats& formats = AddLabel(2, 2, "x").GetConditionalFormats();
  AddFormat(formats, ccUndefined, "", 0xFFFFFF);
  AddFormat(formats, ccUndefined, "", 0xCCFFFF);
  TDlgConditionalFormat dialog(Context(), formats);
  dialog.show();
  TConditionGroup& first = dialog.Groups[0];
  TConditionGroup& second = dialog.Groups[1];
  struct TStep {
    std::function<void()> Do;
    std::string Message;
  };
  // The edits add up, so OK gets one check further at each step. Condition 1 is a formula, so
  // after between and $A1>10 no second value is asked for and OK moves on to condition 2, whose
  // cell value with not between does need one.
  const std::vector<TStep> steps = {
      {[&] { Choose(first.cmbCell, "Formula Is"); }, "You must specify a comparator"},
      {[&] { Choose(first.cmbComparator, "between"); }, "You must specify a value"},
      {[&] { first.edtFormula1->setText("$A1>10"); }, "You must specify a comparator for condition 2"},
      {[&] { Choose(second.cmbComparator, "not between"); }, "You must specify a value for condition 2"},
      {[&] { second.edtFormula1->setText("1"); }, "You must specify a second value for condition 2"},
  };
  for (const TStep& step : steps) {
    step.Do();
    // Emptied before the click, so the comparison proves that this OK gave one message and stopped
    // at the first fault.
    Session->Prompter.Entries.clear();
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{step.Message}, Messages());
    EXPECT_TRUE(dialog.isVisible()) << step.Message;
  }
  second.edtFormula2->setText("5");
  Session->Prompter.Entries.clear();
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{}, Messages());
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  // These look at the list passed to the constructor, which OK has filled from the widgets. The
  // colour of condition 2 was not edited and must come through unchanged.
  const TksSSConditionalFormat& one = *formats.GetItem(0);
  EXPECT_EQ(ConditionTypeExpression, one.ConditionType);
  EXPECT_EQ(ccBetween, one.Comparator);
  EXPECT_EQ("$A1>10", one.Formula1);
  const TksSSConditionalFormat& two = *formats.GetItem(1);
  EXPECT_EQ(ConditionTypeCellValue, two.ConditionType);
  EXPECT_EQ(ccNotBetween, two.Comparator);
  EXPECT_EQ("1", two.Formula1);
  EXPECT_EQ("5", two.Formula2);
  EXPECT_EQ(0xCCFFFF, two.Colour);
}

TEST_F(OutputFormatDialogsTest, DeleteRemovesTheLastConditionAndAsksOnlyForTheOnlyOne) {
  TksSSConditionalFormats& formats = AddLabel(2, 2, "x").GetConditionalFormats();
  for (int i = 0; i < 3; ++i)
    AddFormat(formats, ccEqual, std::to_string(i), 0xFFFFFF);
  {
    TDlgConditionalFormat dialog(Context(), formats);
    dialog.show();
    EXPECT_FALSE(dialog.btnAdd->isEnabled());
    // Delete drops the last condition from the list at once, with no question and before any OK:
    // of the values 0, 1 and 2 the first two remain.
    QTest::mouseClick(dialog.btnDelete, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{}, Messages());
    ASSERT_EQ(2, formats.Count());
    EXPECT_EQ("1", formats.GetItem(1)->Formula1);
    EXPECT_FALSE(dialog.Groups[2].Group->isVisible());
    EXPECT_TRUE(dialog.btnAdd->isEnabled());
    QTest::mouseClick(dialog.btnAdd, Qt::LeftButton);
    EXPECT_EQ(3, formats.Count());
    EXPECT_TRUE(dialog.Groups[2].Group->isVisible());
    EXPECT_EQ("No Format Set", dialog.Groups[2].pnlPreview->text());
    EXPECT_EQ("", StdStr(dialog.Groups[2].edtFormula1->text()));
  }
  // Deleted from the end, so that index 1 still means the second entry. One condition is left for
  // the question below.
  formats.Delete(2);
  formats.Delete(1);
  // The only condition: a confirmation; No keeps it.
  Session->Prompter.Answers.push_back(mrNo);
  // One answer is queued, so No serves the first click and the second gets the prompter's own
  // default, which lets the deletion through. Removing the only condition also closes the dialog,
  // so the handler needs no closing step.
  WhenShown<TDlgConditionalFormat>([](TDlgConditionalFormat& dialog) {
    QTest::mouseClick(dialog.btnDelete, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.btnDelete, Qt::LeftButton);
  });
  // The result is false even though the condition is gone, so a caller cannot read false as
  // nothing changed.
  EXPECT_FALSE(ExecuteConditionalFormatDlg(nullptr, Context(), formats));
  EXPECT_EQ((std::vector<std::string>{"Delete last conditional format", "Delete last conditional format"}),
            Messages());
  EXPECT_EQ(0, formats.Count());
}

TEST_F(OutputFormatDialogsTest, EachFormatButtonEditsItsOwnConditionsLook) {
  TksSSConditionalFormats& formats = AddLabel(2, 2, "x").GetConditionalFormats();
  AddFormat(formats, ccEqual, "1", 0xFFFFFF);
  AddFormat(formats, ccEqual, "2", 0xCCFFCC);
  AddFormat(formats, ccEqual, "3", 0x99CCFF);
  TDlgConditionalFormat dialog(Context(), formats);
  dialog.show();
  // Registered before the click on the format button, which opens this dialog and returns when it
  // closes. The colour on entry shows which condition was passed: 0x99CCFF belongs to the third.
  WhenShown<TDlgFormatCells>([](TDlgFormatCells& cells) {
    EXPECT_EQ(0x99CCFF, cells.CellColour());
    EXPECT_FALSE(cells.chkBold->isChecked());
    QTest::mouseClick(cells.chkBold, Qt::LeftButton);
    EXPECT_TRUE(cells.CaptionPreview->font().bold());
    cells.cmbFontColour->SetColour(0x0000FF);
    cells.RzColorCells->SetColour(0xCCFFFF);
    // Colours are held with red in the lowest byte and blue in the highest, so 0xCCFFFF is red FF,
    // green FF, blue CC.
    EXPECT_EQ(QColor(0xFF, 0xFF, 0xCC), cells.pnlPreview->palette().color(QPalette::Window));
    QTest::keyClick(&cells, Qt::Key_Return);
  });
  QTest::mouseClick(dialog.Groups[2].btnFormat, Qt::LeftButton);
  EXPECT_EQ("AaBbCcYyZz", dialog.Groups[2].pnlPreview->text());
  EXPECT_TRUE(dialog.Groups[2].pnlPreview->font().bold());
  EXPECT_FALSE(dialog.Groups[1].pnlPreview->font().bold());
  EXPECT_EQ(QColor(0xFF, 0xFF, 0xCC), dialog.Groups[2].pnlPreview->palette().color(QPalette::Window));
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(0xCCFFFF, formats.GetItem(2)->Colour);
  EXPECT_TRUE(formats.GetItem(2)->Font.Bold);
  EXPECT_EQ(0x0000FF, formats.GetItem(2)->Font.Colour);
  EXPECT_EQ(0xCCFFCC, formats.GetItem(1)->Colour);
}

TEST_F(OutputFormatDialogsTest, FieldFunctionParametersAreCheckedAndWritten) {
  TOutputObject& object = AddLabel(2, 2, "x");
  TOutputFunc func;
  // The text is the function's name followed by a comma and its parameter. The name is matched
  // without regard to case, so LEFTSTR,3 selects LeftStr with 3 in the first box.
  func.FunctionText = "LEFTSTR,3";
  {
    TOutputFormatDlg dialog(Context(), func, object);
    dialog.show();
    EXPECT_EQ("LeftStr", StdStr(dialog.CBFunction->currentText()));
    EXPECT_EQ(3, dialog.EditParam1->value());
    EXPECT_FALSE(dialog.EditParam2->isVisible());
    EXPECT_EQ("Output the leftmost n characters of the field where n is the value of parameter 1",
              StdStr(dialog.LabelExplain->text()));
    Choose(dialog.CBFunction, "MidStr");
    EXPECT_TRUE(dialog.EditParam2->isVisible());
    ClearSpin(dialog.EditParam2);
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{"You have not defined parameter 2"}, Messages());
    EXPECT_TRUE(dialog.isVisible());
    // FormatFloat takes 0 decimal places.
    Choose(dialog.CBFunction, "FormatFloat");
    dialog.EditParam1->setValue(0);
    // A spin box forces a value into its range, so this would not read 0 if the minimum for this
    // function were above it.
    EXPECT_EQ(0, dialog.EditParam1->value());
    QTest::mouseClick(dialog.chkAutowidth, Qt::LeftButton, {}, QPoint(4, dialog.chkAutowidth->height() / 2));
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ("FormatFloat,0", dialog.NewFunctionText());
  }
  WhenShown<TOutputFormatDlg>([](TOutputFormatDlg& dialog) {
    Choose(dialog.CBFunction, "UpperCase");
    QTest::mouseClick(dialog.chkAutowidth, Qt::LeftButton, {}, QPoint(4, dialog.chkAutowidth->height() / 2));
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
  });
  ASSERT_TRUE(ExecuteOutputFormatDlg(nullptr, Context(), func, object));
  EXPECT_EQ("UpperCase", func.FunctionText);
  EXPECT_TRUE(object.Autowidth);
}

TEST_F(OutputFormatDialogsTest, CancelAfterARefusedSaveLeavesTheObjectAsItWas) {
  TOutputObject& object = AddLabel(2, 2, "x");
  AddFormat(object.GetConditionalFormats(), ccEqual, "1", 0xFFFFFF);
  TOutputFunc func;
  func.FunctionText = "FieldAsText";
  // Used in both rounds: adds a second condition, greater than 100, through the nested dialog. The
  // inner handler is registered while the outer one runs, just before the click on Edit that opens
  // its dialog.
  auto editFormats = [](TOutputFormatDlg& dialog) {
    WhenShown<TDlgConditionalFormat>([](TDlgConditionalFormat& formats) {
      QTest::mouseClick(formats.btnAdd, Qt::LeftButton);
      Choose(formats.Groups[1].cmbComparator, "greater than");
      formats.Groups[1].edtFormula1->setText("100");
      QTest::mouseClick(formats.btnOK, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.btnEdit, Qt::LeftButton);
    EXPECT_TRUE(dialog.pnlPreviewC[1]->isVisible());
    EXPECT_EQ("greater than 100", StdStr(dialog.pnlPreviewC[1]->text()).substr(0, 16));
  };
  WhenShown<TOutputFormatDlg>([&](TOutputFormatDlg& dialog) {
    editFormats(dialog);
    Choose(dialog.CBFunction, "LeftStr");
    // LeftStr needs its parameter, so Save is refused with the box empty. Cancel then has to drop
    // edits that the nested dialog's OK had already accepted.
    ClearSpin(dialog.EditParam1);
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(ExecuteOutputFormatDlg(nullptr, Context(), func, object));
  EXPECT_EQ(std::vector<std::string>{"You have not defined parameter 1"}, Messages());
  // The object still has its single condition, so the edits made in the nested dialog did not go
  // to the object's own list.
  EXPECT_EQ(1, object.GetConditionalFormats().Count());
  EXPECT_EQ("FieldAsText", func.FunctionText);
  // Saved, the object takes the edited formats.
  WhenShown<TOutputFormatDlg>([&](TOutputFormatDlg& dialog) {
    editFormats(dialog);
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteOutputFormatDlg(nullptr, Context(), func, object));
  ASSERT_EQ(2, object.GetConditionalFormats().Count());
  EXPECT_EQ("100", object.GetConditionalFormats().GetItem(1)->Formula1);
}

TEST_F(OutputFormatDialogsTest, CalculationCellListsTheGridAndRefusesBackwardRanges) {
  auto& cell = static_cast<TOutputCellFunc&>(Grid->OutputObjects.AddObject(odtFunction, 12, 2, nullptr));
  cell.FuncType = cfMax;
  cell.RangeLeft = 2;
  cell.RangeTop = 2;
  cell.RangeRight = 2;
  cell.RangeBottom = 10;
  TOutputCellFuncDlg dialog(Context(), cell, TGridRect{1, 1, 30, 40});
  dialog.show();
  ASSERT_EQ(30, dialog.CBStartCol->count());
  // Letters run on after Z: index 25 is column 26, Z, and index 29 is column 30, AD.
  EXPECT_EQ("A", StdStr(dialog.CBStartCol->itemText(0)));
  EXPECT_EQ("Z", StdStr(dialog.CBEndCol->itemText(25)));
  EXPECT_EQ("AD", StdStr(dialog.CBIPCol->itemText(29)));
  EXPECT_EQ(40, dialog.CBEndRow->count());
  EXPECT_EQ("MAX", StdStr(dialog.CBFuncType->currentText()));
  EXPECT_EQ("B", StdStr(dialog.CBStartCol->currentText()));
  EXPECT_EQ("10", StdStr(dialog.CBEndRow->currentText()));
  EXPECT_FALSE(dialog.grpInputCell->isVisible());
  struct TStep {
    std::function<void()> Do;
    std::string Message;
  };
  // From the second step on, Do repairs the last fault and brings in the next one checked. End
  // column A is 1, before start column B, which is 2; with C the columns pass, and end row 1 comes
  // before start row 2.
  const std::vector<TStep> steps = {
      {[&] { dialog.EditFormat->setText("\"\""); }, "Invalid format string"},
      {[&] {
         dialog.EditFormat->setText("0.0");
         Choose(dialog.CBEndCol, "A");
       },
       "End column must be greater or equal to start column"},
      {[&] {
         Choose(dialog.CBEndCol, "C");
         Choose(dialog.CBEndRow, "1");
       },
       "End row must be greater or equal to start row"},
  };
  for (const TStep& step : steps) {
    step.Do();
    Session->Prompter.Entries.clear();
    QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{step.Message}, Messages());
    EXPECT_TRUE(dialog.isVisible());
  }
  EXPECT_EQ(10, cell.RangeBottom); // untouched so far
  // Row 9 is not before row 2, so the range is valid now. The input cell's lists appear with
  // PERCENT, which sets one cell against the range.
  Choose(dialog.CBEndRow, "9");
  Choose(dialog.CBFuncType, "PERCENT");
  EXPECT_TRUE(dialog.grpInputCell->isVisible());
  EXPECT_EQ("Calculate the percentage value of the input cell to the range",
            StdStr(dialog.LabelExplain->text()));
  Choose(dialog.CBIPCol, "AD");
  Choose(dialog.CBIPRow, "3");
  QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ(cfPercent, cell.FuncType);
  EXPECT_EQ("0.0", cell.FormatString);
  EXPECT_EQ((std::vector<int>{2, 2, 3, 9, 30, 3}),
            (std::vector<int>{cell.RangeLeft, cell.RangeTop, cell.RangeRight, cell.RangeBottom,
                              cell.InputCellX, cell.InputCellY}));
}

TEST_F(OutputFormatDialogsTest, ChoosingAFieldGivesTheSelectedNameOrNone) {
  WhenShown<TdlgChooseField>([](TdlgChooseField& dialog) {
    EXPECT_EQ("Field AGE is missing.\nReplace with :", StdStr(dialog.lblField->text()));
    EXPECT_EQ(0, dialog.lstFields->currentRow());
    dialog.lstFields->setCurrentRow(2);
    QTest::keyClick(dialog.lstFields, Qt::Key_Return);
  });
  std::string result = "before";
  ExecuteChooseFieldDlg(Context(), nullptr, "AGE", {"ID", "NAME", "AGE_YEARS"}, result);
  EXPECT_EQ("AGE_YEARS", result);
  // Rejecting empties result: AGE_YEARS from the call before does not stay in it, so callers must
  // not count on their old value after a cancel.
  WhenShown<TdlgChooseField>([](TdlgChooseField& dialog) { dialog.reject(); });
  ExecuteChooseFieldDlg(Context(), nullptr, "AGE", {"ID"}, result);
  EXPECT_EQ("", result);
  WhenShown<TdlgChooseField>([](TdlgChooseField& dialog) { dialog.accept(); });
  ExecuteChooseFieldDlg(Context(), nullptr, "AGE", {}, result);
  EXPECT_EQ("", result);
}

TEST_F(OutputFormatDialogsTest, AutoFilterPreselectsItsCornersPastObjectsOfOtherKinds) {
  // The corner lists take the labels and leave out these other kinds. With these two added before
  // them, a label's position among the grid's objects is not its position in the lists, and
  // preselecting by the former would fail.
  Grid->OutputObjects.AddObject(odtChart, 20, 1, nullptr);
  Grid->OutputObjects.AddObject(odtVariable, 21, 1, nullptr);
  TOutputObject& first = AddLabel(2, 2, "Name");
  TOutputObject& second = AddLabel(2, 4, "Age");
  auto& filter = static_cast<TOutputAutoFilter&>(Grid->OutputObjects.AddObject(odtAutoFilter, 1, 1, nullptr));
  filter.SetLeftObject(&first);
  filter.SetRightObject(&second);
  {
    TdlgAutoFilter dialog(Context(), filter);
    dialog.show();
    ASSERT_EQ(2, dialog.cmbLeft->count());
    EXPECT_EQ(first.ObjectName + " [B2]", StdStr(dialog.cmbLeft->currentText()));
    EXPECT_EQ(second.ObjectName + " [D2]", StdStr(dialog.cmbRight->currentText()));
    EXPECT_EQ("Range : B2:D2", StdStr(dialog.labelRange->text()));
    dialog.cmbLeft->setCurrentIndex(-1);
    EXPECT_EQ("Range : :D2", StdStr(dialog.labelRange->text()));
    dialog.OKClick();
    EXPECT_EQ(std::vector<std::string>{"Left/Top object not assigned"}, Messages());
    EXPECT_TRUE(dialog.isVisible());
    // The left corner moves to entry 1, Age, and stays there, so once the right corner is set to
    // the same entry the filter spans the single cell D2.
    dialog.cmbLeft->setCurrentIndex(1);
    dialog.cmbRight->setCurrentIndex(-1);
    Session->Prompter.Entries.clear();
    dialog.OKClick();
    EXPECT_EQ(std::vector<std::string>{"Bottom/Right object not assigned"}, Messages());
    dialog.cmbRight->setCurrentIndex(1);
    dialog.OKClick();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
  }
  EXPECT_EQ(&second, filter.GetLeftObject());
  EXPECT_EQ("D2:D2", filter.GetRangeText());
}

TEST_F(OutputFormatDialogsTest, DatasetWizardResultsOnOKAndCancel) {
  TDatasetWizardChoice choice;
  choice.HeaderColour = 0xC0C0C0;
  WhenShown<TdlgDatasetWizard>([](TdlgDatasetWizard& dialog) {
    // No Border comes first, so an entry's index is also its border number: 0 is none and 12 is
    // Border 12.
    EXPECT_EQ(13, dialog.cmbHBorderIndex->count());
    EXPECT_EQ("No Border", StdStr(dialog.cmbHBorderIndex->itemText(0)));
    EXPECT_EQ("Border 12", StdStr(dialog.cmbCBorderIndex->itemText(12)));
    EXPECT_EQ(4, dialog.cmbHBorderIndex->currentIndex());
    EXPECT_EQ(0xC0C0C0, dialog.cmbHColor->Colour());
    dialog.cmbCBorderIndex->setCurrentIndex(0);
    dialog.cmbCColor->SetColour(0xCCFFFF);
    // ApplyAutoFilter has two meanings: on the way in it tells whether the box may be used, on the
    // way out whether it was ticked. The box starts clear even when it may be used.
    EXPECT_FALSE(dialog.chkAutofilter->isChecked());
    QTest::mouseClick(dialog.chkAutofilter, Qt::LeftButton, {},
                      QPoint(4, dialog.chkAutofilter->height() / 2));
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  ASSERT_TRUE(ExecuteDatasetWizardDlg(nullptr, Context(), choice));
  EXPECT_EQ(4, choice.HeaderBorder);
  EXPECT_EQ(0, choice.DataBorder);
  EXPECT_EQ(0xC0C0C0, choice.HeaderColour);
  EXPECT_EQ(0xCCFFFF, choice.DataColour);
  EXPECT_TRUE(choice.ApplyAutoFilter);
  // An auto filter not allowed stays off whatever is clicked.
  choice.ApplyAutoFilter = false;
  WhenShown<TdlgDatasetWizard>([](TdlgDatasetWizard& dialog) {
    EXPECT_FALSE(dialog.chkAutofilter->isEnabled());
    QTest::mouseClick(dialog.chkAutofilter, Qt::LeftButton, {},
                      QPoint(4, dialog.chkAutofilter->height() / 2));
    QTest::keyClick(dialog.chkAutofilter, Qt::Key_Space);
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  ASSERT_TRUE(ExecuteDatasetWizardDlg(nullptr, Context(), choice));
  EXPECT_FALSE(choice.ApplyAutoFilter);
  // The first run left 0 and this one did not touch the list, so the data border starts at entry 4
  // again rather than at the value passed in.
  EXPECT_EQ(4, choice.DataBorder);
  // Cancel: nothing changes, the data set goes on the grid unformatted.
  const TDatasetWizardChoice before = choice;
  // The list is changed before Escape, so the checks would catch a dialog that writes to choice as
  // its widgets change.
  WhenShown<TdlgDatasetWizard>([](TdlgDatasetWizard& dialog) {
    dialog.cmbHBorderIndex->setCurrentIndex(1);
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(ExecuteDatasetWizardDlg(nullptr, Context(), choice));
  EXPECT_EQ(before.HeaderBorder, choice.HeaderBorder);
  EXPECT_EQ(before.DataColour, choice.DataColour);
}

} // namespace
