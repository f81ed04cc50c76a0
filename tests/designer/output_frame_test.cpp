// The output designer's frame driven headless on a run query: where dropped
// items may go, the dataset wizard's placements, fill of labels and cell
// functions, deletion refused for an object a filter uses, typing into
// cells, and what the spreadsheet view shows (columns, record limit,
// palette colours, conditional formats, borders); and the output buttons
// above it, in sight and switching the output in a narrow window.

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <deque>

#include "designer/output/uOutputFieldChange.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/outputs/uSSStyles.h"
#include "tests/designer/OutputTestSupport.h"

namespace {

// Twelve rows of three fields.
const char* const TwelveRows = "SELECT PATIENTID, SURNAME, FORENAME FROM PATIENT ORDER BY PATIENTID LIMIT 12";

} // namespace

class OutputFrameTest : public OutputDesignerTest {
protected:
  void Prepare(const std::vector<std::string>& statements) {
    Form = Designer(statements);
    ASSERT_TRUE(Form);
    Grid = &NewGrid(*Form);
    Frame = Page(*Form).OutputFrame1;
  }
  void Direction(bool right) { Page(*Form).dxBarCBDirection->setCurrentIndex(right ? 1 : 0); }
  QPointer<TSQLForm> Form;
  TQueryOutputGrid* Grid = nullptr;
  TOutputFrame* Frame = nullptr;
};

// Answers every "Choose field" dialog that shows while it lives, by keys to
// the focused widget, in turn (Escape once the answers run out), and keeps
// each dialog's question.
class TChooseFieldAnswers {
public:
  explicit TChooseFieldAnswers(std::deque<std::vector<int>> keys) : FKeys(std::move(keys)) {
    FTimer.setInterval(1);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<TdlgChooseField*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible() || dialog == FLast) return;
      // The keys go to the dialog's focused control, once it has one.
      QWidget* focus = QApplication::focusWidget();
      if (!focus || focus->window() != dialog) return;
      FLast = dialog;
      Questions.push_back(dialog->lblField->text().toStdString());
      std::vector<int> keys{Qt::Key_Escape};
      if (!FKeys.empty()) {
        keys = FKeys.front();
        FKeys.pop_front();
      }
      for (int key : keys)
        if (QWidget* target = QApplication::focusWidget()) QTest::keyClick(target, static_cast<Qt::Key>(key));
    });
    FTimer.start();
  }
  std::vector<std::string> Questions;

private:
  std::deque<std::vector<int>> FKeys;
  QPointer<TdlgChooseField> FLast;
  QTimer FTimer;
};

// A column renamed in the statement: opening the output after the next run
// asks for each missing field of the data set (the list in the rows' order,
// the first chosen at the start), the chosen name becomes the field's name;
// Escape leaves the cells "#ERROR" and the object is not asked again.
TEST_F(OutputFrameTest, AFieldMissingAfterAColumnIsRenamedIsAskedForAndTheChoiceNamesIt) {
  Prepare({"SELECT PATIENTID, SURNAME, FORENAME, SEX FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  TStatement* statement = Form->Query().GetStatements().GetItem(0);
  TOutputObject& data = Grid->OutputObjects.AddObject(odtDataSet, 1, 1, statement);
  data.FieldList.AddFieldNames({"PATIENTID", "SURNAME", "FORENAME", "SEX"});
  Frame->Redraw();
  const std::string surname = Frame->Sheet->Model()->CellText(0, 1).toStdString();
  ASSERT_FALSE(surname.empty());
  ASSERT_NE("#ERROR", surname);
  {
    TChooseFieldAnswers none({});
    Settle(Form);
    EXPECT_TRUE(none.Questions.empty()) << "no field is missing";
  }

  statement->SetSQL("SELECT PATIENTID, SURNAME AS FAMILYNAME, FORENAME AS GIVENNAME, SEX AS GENDER "
                    "FROM PATIENT ORDER BY PATIENTID LIMIT 3");
  Form->FrameStatements->Reload();
  TChooseFieldAnswers answers({{Qt::Key_Down, Qt::Key_Return}, {Qt::Key_Escape}});
  Form->RunQuery(true);
  Settle(Form);
  Settle(Form);
  ASSERT_EQ(TSQLForm::pgOutput, Form->PageControl->currentIndex()) << Messages();
  ASSERT_EQ(2u, answers.Questions.size());
  EXPECT_EQ("Field SURNAME is missing.\nReplace with :", answers.Questions[0]);
  EXPECT_EQ("Field FORENAME is missing.\nReplace with :", answers.Questions[1]);
  EXPECT_EQ("FAMILYNAME", data.FieldList.GetItem(1)->FieldName);
  EXPECT_EQ("FORENAME", data.FieldList.GetItem(2)->FieldName);
  EXPECT_EQ("SEX", data.FieldList.GetItem(3)->FieldName) << "not asked after Escape";
  EXPECT_EQ(surname, Frame->Sheet->Model()->CellText(0, 1).toStdString());
  EXPECT_EQ("#ERROR", Frame->Sheet->Model()->CellText(0, 2).toStdString());
  EXPECT_EQ("#ERROR", Frame->Sheet->Model()->CellText(0, 3).toStdString());
  // Drawn again on the same rows: the object that was declined is not asked.
  Frame->Redraw();
  Settle(Form);
  EXPECT_EQ(2u, answers.Questions.size());
}

TEST_F(OutputFrameTest, AStatementDroppedRightAtB2TestsB2ToM4) {
  Prepare({TwelveRows});
  TWizardAnswer cancel(false);
  Direction(true);
  // Objects at C5 (outside) and at D3 (inside B2:M4), one at a time.
  const std::tuple<int, int, bool> cases[] = {{5, 3, true}, {3, 4, false}, {4, 13, false}, {2, 14, true}};
  for (const auto& [row, col, placed] : cases) {
    Grid->OutputObjects.Clear();
    Grid->OutputObjects.AddObject(odtText, row, col, nullptr).Text = "in the way?";
    Frame->Redraw();
    Session->Prompter.Entries.clear();
    Frame->DropItemAt(Frame->DataNode("Statement 1"), 1, 1);
    EXPECT_EQ(placed ? 2 : 1, Grid->OutputObjects.GetCount()) << row << "," << col;
    EXPECT_EQ(placed ? "" : "There is already an output object at this location",
              Session->Prompter.Entries.empty() ? "" : Session->Prompter.Entries.back().Message);
  }
  // The placed data set runs right: record j in column B + j, its fields down rows 2 to 4.
  TOutputObject* data = Grid->OutputObjects.ObjectAt(2, 2);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(odRight, data->Direction);
  EXPECT_EQ((TGridRect{2, 2, 13, 4}), Frame->Sheet->Model()->ShownRect(*data));
}

TEST_F(OutputFrameTest, TheDatasetWizardsCancelPlacesOneObjectAndOKAHeaderRowAboveOneFieldColumns) {
  Prepare({TwelveRows});
  {
    TWizardAnswer cancel(false);
    Frame->DropItemAt(Frame->DataNode("Statement 1"), 0, 0);
  }
  ASSERT_EQ(1, Grid->OutputObjects.GetCount());
  const TOutputObject& all = *Grid->OutputObjects.GetItem(0);
  EXPECT_EQ(odtDataSet, all.DataType);
  EXPECT_EQ(3, all.FieldList.GetCount());
  EXPECT_EQ(1, all.Row);
  EXPECT_EQ(1, all.Col);
  EXPECT_EQ("Green", Frame->Sheet->Model()->CellText(0, 1).toStdString());

  TDatasetWizardChoice choice;
  choice.ApplyAutoFilter = true;
  choice.HeaderColour = 0xC0C0C0;
  choice.DataColour = 0xCCFFFF;
  choice.HeaderBorder = 6;
  choice.DataBorder = 4;
  TWizardAnswer ok(true, choice);
  Frame->DropItemAt(Frame->DataNode("Statement 1"), 0, 5);
  // Three labels in F1:H1, three one-field columns below, an auto filter over them.
  ASSERT_EQ(1 + 3 * 2 + 1, Grid->OutputObjects.GetCount());
  const char* const names[] = {"PATIENTID", "SURNAME", "FORENAME"};
  for (int k = 0; k < 3; ++k) {
    TOutputObject* label = Grid->OutputObjects.ObjectAt(1, 6 + k);
    TOutputObject* data = Grid->OutputObjects.ObjectAt(2, 6 + k);
    ASSERT_TRUE(label && data) << k;
    EXPECT_EQ(odtText, label->DataType);
    EXPECT_EQ(names[k], label->GetText());
    EXPECT_TRUE(label->Font.Bold);
    EXPECT_EQ(0xC0C0C0, label->Colour);
    EXPECT_EQ(6, label->GetBorderType());
    EXPECT_EQ(odtDataSet, data->DataType);
    ASSERT_EQ(1, data->FieldList.GetCount());
    EXPECT_EQ(names[k], data->FieldList.GetItem(0)->FieldName);
    EXPECT_EQ(0xCCFFFF, data->Colour);
    EXPECT_EQ(4, data->GetBorderType());
    EXPECT_TRUE(data->Autowidth);
    // Numbers to the right, texts to the left.
    EXPECT_EQ(k == 0 ? 1 : 0, data->Alignment) << k;
  }
  EXPECT_TRUE(Grid->OutputObjects.HasAutoFilter());
  const auto* filter = dynamic_cast<const TOutputAutoFilter*>(Grid->OutputObjects.Last());
  ASSERT_NE(nullptr, filter);
  EXPECT_EQ("F1:H13", filter->GetRangeText());
  // The object tree lists every object under its root.
  EXPECT_EQ(Grid->OutputObjects.GetCount(), Frame->TreeOutputs->topLevelItem(0)->childCount());

  // The label a filter ends at cannot be deleted; a data column can.
  Frame->Sheet->SelectRect({5, 0, 5, 0});
  Session->Prompter.Entries.clear();
  EXPECT_FALSE(Frame->DeleteObject(Frame->SelectedObject()));
  EXPECT_EQ("This object is referenced by a filter and cannot be deleted.",
            Session->Prompter.Entries.back().Message);
  EXPECT_NE(nullptr, Grid->OutputObjects.ObjectAt(1, 6));
  Frame->Sheet->SelectRect({6, 1, 6, 1});
  Frame->Sheet->setFocus();
  QApplication::setActiveWindow(Form);
  ASSERT_TRUE(Enabled(*Form, "ActionDelOutObject"));
  QTest::keyClick(Frame->Sheet, Qt::Key_Delete, Qt::AltModifier);
  EXPECT_EQ(nullptr, Grid->OutputObjects.ObjectAt(2, 7));
  EXPECT_EQ(Grid->OutputObjects.GetCount(), Frame->TreeOutputs->topLevelItem(0)->childCount());
  // A second auto filter is refused.
  Frame->DropItemAt(Frame->DataNode("AutoFilter"), 0, 0);
  EXPECT_EQ("You can only add one autofilter to a grid", Session->Prompter.Entries.back().Message);
}

TEST_F(OutputFrameTest, FillCopiesLabelsAndMovesFunctionRangesButNotSUMsInputCell) {
  Prepare({"SELECT PATIENTID FROM PATIENT ORDER BY PATIENTID LIMIT 5"});
  TOutputObjectList& objects = Grid->OutputObjects;
  objects.AddObject(odtDataSet, 1, 1, Form->Query().GetStatements().GetItem(0))
      .FieldList.AddFieldNames({"PATIENTID"});
  auto function = [&](int row, int col, TCellFuncType type) -> TOutputCellFunc& {
    auto& made = static_cast<TOutputCellFunc&>(objects.AddObject(odtFunction, row, col, nullptr));
    made.FuncType = type;
    made.RangeLeft = 1;
    made.RangeTop = 1;
    made.RangeRight = 1;
    made.RangeBottom = 5;
    made.InputCellX = 1;
    made.InputCellY = 2;
    return made;
  };
  function(8, 2, cfSum);
  function(8, 3, cfPercent);
  objects.AddObject(odtText, 8, 4, nullptr).Text = "Label";
  objects.AddObject(odtText, 10, 4, nullptr).Text = "Occupied";
  Frame->Redraw();
  struct TCase {
    TGridRect Selection; // 0-based sheet cells
    TOutputFrame::TFillDirection Direction;
    std::vector<std::pair<int, int>> Made; // 1-based row, col
  };
  const TCase cases[] = {{{1, 7, 1, 9}, TOutputFrame::fdDown, {{9, 2}, {10, 2}}},
                         {{2, 7, 2, 9}, TOutputFrame::fdDown, {{9, 3}, {10, 3}}},
                         {{3, 7, 3, 10}, TOutputFrame::fdDown, {{9, 4}, {11, 4}}}};
  for (const TCase& test : cases) {
    Frame->Sheet->SelectRect(test.Selection);
    ASSERT_TRUE(Frame->CanFill(test.Direction));
    EXPECT_FALSE(Frame->CanFill(TOutputFrame::fdRight));
    Frame->Fill(test.Direction);
    for (auto [row, col] : test.Made)
      EXPECT_NE(nullptr, objects.ObjectAt(row, col)) << row << "," << col;
  }
  EXPECT_EQ("Occupied", objects.ObjectAt(10, 4)->GetText());
  EXPECT_EQ("Label", objects.ObjectAt(11, 4)->GetText());
  for (int distance : {1, 2}) {
    const auto& sum = dynamic_cast<const TOutputCellFunc&>(*objects.ObjectAt(8 + distance, 2));
    EXPECT_EQ(1 + distance, sum.RangeTop);
    EXPECT_EQ(5 + distance, sum.RangeBottom);
    EXPECT_EQ(2, sum.InputCellY) << "SUM keeps its input cell";
    const auto& percent = dynamic_cast<const TOutputCellFunc&>(*objects.ObjectAt(8 + distance, 3));
    EXPECT_EQ(1 + distance, percent.RangeTop);
    EXPECT_EQ(2 + distance, percent.InputCellY);
  }
  // The copies compute over their own ranges: ids 1..5 summed from row 1, then 2..5 and 3..5.
  EXPECT_EQ("15", Frame->Sheet->Model()->CellText(7, 1).toStdString());
  EXPECT_EQ("14", Frame->Sheet->Model()->CellText(8, 1).toStdString());
  EXPECT_EQ("12", Frame->Sheet->Model()->CellText(9, 1).toStdString());
}

// In a window too narrow for the whole Outputs bar the output buttons stay
// in sight (the bar's overflow takes its last commands) and a click on one
// makes its output current.
TEST_F(OutputFrameTest, TheOutputButtonsStayInSightAndSwitchTheOutputInANarrowWindow) {
  Prepare({TwelveRows});
  NewGrid(*Form);
  NewGrid(*Form);
  TOutputPage& page = Page(*Form);
  Form->resize(800, 600);
  Settle(Form);
  ASSERT_LE(Form->width(), 800);
  QToolBar& bar = *page.OutputsBar;
  ASSERT_TRUE(bar.isVisible());
  // The bar does overflow at this width: its last command is out of sight.
  QWidget* last = bar.widgetForAction(bar.actions().back());
  ASSERT_NE(nullptr, last);
  EXPECT_FALSE(last->isVisible());

  const QList<QAction*> buttons = page.OutputButtons->actions();
  ASSERT_EQ(3, buttons.size());
  for (QAction* action : buttons) {
    SCOPED_TRACE(action->text().toStdString());
    QWidget* button = bar.widgetForAction(action);
    ASSERT_NE(nullptr, button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(bar.rect().contains(button->geometry()));
  }
  for (int index : {0, 2, 1}) {
    SCOPED_TRACE(index);
    QTest::mouseClick(bar.widgetForAction(buttons[index]), Qt::LeftButton);
    Settle(Form);
    EXPECT_EQ(index, Form->Query().CurrentOutputIndex);
    for (QAction* action : buttons)
      EXPECT_EQ(action == buttons[index], action->isChecked()) << action->text().toStdString();
    EXPECT_EQ(Form->Query().GetOutputs().GetItem(index), Frame->Grid());
  }
}

TEST_F(OutputFrameTest, TypingIntoCellsMakesAndEditsLabels) {
  Prepare({"SELECT PATIENTID FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  TWizardAnswer cancel(false);
  Frame->DropItemAt(Frame->DataNode("Statement 1"), 2, 0);
  TOutputGridModel& model = *Frame->Sheet->Model();
  // Rows of a data set take no typing; a free cell becomes a label.
  EXPECT_FALSE(model.flags(model.index(2, 0)) & Qt::ItemIsEditable);
  ASSERT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  Frame->Sheet->setCurrentIndex(model.index(0, 1));
  Frame->Sheet->edit(model.index(0, 1));
  auto* editor = Frame->Sheet->findChild<QLineEdit*>();
  ASSERT_NE(nullptr, editor);
  QTest::keyClicks(editor, "01/02/2024 00:00");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  TOutputObject* label = Grid->OutputObjects.ObjectAt(1, 2);
  ASSERT_NE(nullptr, label);
  EXPECT_EQ("01/02/2024", label->GetText());
  EXPECT_TRUE(Form->Modified);
  // An emptied label keeps a marker.
  QApplication::processEvents();
  EXPECT_TRUE(model.setData(model.index(0, 1), QString(), Qt::EditRole));
  EXPECT_EQ("#EMPTY", label->GetText());
  // A cell still being typed into when the designer closes writes nothing
  // into the outputs the closing frees (the fixture closes it).
  Frame->Sheet->edit(model.index(6, 4));
  auto* open = Frame->Sheet->findChild<QLineEdit*>();
  ASSERT_NE(nullptr, open);
  QTest::keyClicks(open, "left open");
}

TEST_F(OutputFrameTest, TheSheetShowsColumnsRowsWithinTheLimitPaletteColoursAndConditionalFormats) {
  Prepare({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 100"});
  TOutputGridModel& model = *Frame->Sheet->Model();
  // Thirty columns are headed A to AD.
  Grid->OutputObjects.AddObject(odtText, 1, 30, nullptr).Text = "Last";
  Frame->Redraw();
  ASSERT_GE(model.columnCount(), 30);
  const std::pair<int, const char*> headings[] = {{0, "A"},   {25, "Z"},   {26, "AA"},
                                                  {29, "AD"}, {701, "ZZ"}, {702, "AAA"}};
  for (auto [col, name] : headings)
    EXPECT_EQ(name, SheetColumnName(col).toStdString());
  EXPECT_EQ("AD", model.headerData(29, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());

  TOutputObject& data =
      Grid->OutputObjects.AddObject(odtDataSet, 2, 1, Form->Query().GetStatements().GetItem(0));
  data.FieldList.AddFieldNames({"PATIENTID", "SURNAME"});
  data.Colour = 0xCCFFFF;      // in the palette
  data.Font.Colour = 0x123456; // not in the palette: the text stays black
  data.SetBorderType(6);
  TksSSConditionalFormat& format = data.GetConditionalFormats().AddFormat();
  format.ConditionType = 1;
  format.Comparator = ccBetween;
  format.Formula1 = "10";
  format.Formula2 = "12";
  format.Colour = 0x0000FF;
  format.Font.Bold = true;
  Frame->SetRecordLimit(50);
  Frame->Redraw();
  EXPECT_EQ((TGridRect{1, 2, 2, 51}), model.ShownRect(data));
  EXPECT_EQ(nullptr, model.ObjectAtCell(51, 0));
  EXPECT_EQ("50", model.CellText(50, 0).toStdString());
  EXPECT_EQ(QColor(0xFF, 0xFF, 0xCC), model.data(model.index(1, 0), Qt::BackgroundRole).value<QColor>());
  EXPECT_EQ(QColor(Qt::black), model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>());
  // Values 10 to 12 match the format: red, bold.
  EXPECT_EQ(QColor(Qt::red), model.data(model.index(10, 0), Qt::BackgroundRole).value<QColor>());
  EXPECT_TRUE(model.data(model.index(10, 0), Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model.data(model.index(13, 0), Qt::FontRole).value<QFont>().bold());
  // A colour outside the palette leaves the cell as it is; the model keeps it for the workbook.
  data.Colour = 0x010203;
  model.ObjectChanged(data);
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::BackgroundRole).isValid());
  EXPECT_EQ(0x010203, data.Colour);
  // Outer thin borders: left on the first column, top on the first row, inner edges none.
  const QList<QVariant> corner = model.data(model.index(1, 0), TOutputGridModel::BordersRole).toList();
  const QList<QVariant> inner = model.data(model.index(5, 1), TOutputGridModel::BordersRole).toList();
  EXPECT_EQ((QList<QVariant>{1, 1, 0, 0}), corner);
  EXPECT_EQ((QList<QVariant>{0, 0, 1, 0}), inner);
  // Without the limit, every row shows.
  Frame->SetRecordLimit(0);
  Frame->Redraw();
  EXPECT_EQ("100", model.CellText(100, 0).toStdString());
}

// An auto-width data set's columns show their headings whole (the bold
// labels just above them, wider than the values) as well as their values.
TEST_F(OutputFrameTest, AutoWidthColumnsShowTheirHeadingsWhole) {
  Prepare({TwelveRows});
  TOutputGridModel& model = *Frame->Sheet->Model();
  const std::pair<const char*, const char*> columns[] = {{"Patient identifier number", "PATIENTID"},
                                                         {"Surname", "SURNAME"}};
  for (int k = 0; k < 2; ++k) {
    TOutputObject& heading = Grid->OutputObjects.AddObject(odtText, 1, 1 + k, nullptr);
    heading.Text = columns[k].first;
    heading.Font.Bold = true;
    TOutputObject& data =
        Grid->OutputObjects.AddObject(odtDataSet, 2, 1 + k, Form->Query().GetStatements().GetItem(0));
    data.FieldList.AddFieldNames({columns[k].second});
    data.Autowidth = true;
  }
  Frame->Redraw();
  for (int k = 0; k < 2; ++k) {
    // What the sheet's cells need to show their texts whole.
    auto needed = [&model](int row, int col) {
      const QModelIndex cell = model.index(row, col);
      return QFontMetrics(cell.data(Qt::FontRole).value<QFont>()).horizontalAdvance(cell.data().toString()) +
             6;
    };
    EXPECT_EQ(columns[k].first, model.CellText(0, k).toStdString());
    EXPECT_LE(needed(0, k), Frame->Sheet->columnWidth(k)) << columns[k].first;
    for (int row = 1; row <= 12; ++row)
      EXPECT_LE(needed(row, k), Frame->Sheet->columnWidth(k)) << model.CellText(row, k).toStdString();
  }
}

TEST_F(OutputFrameTest, RowsInsertedKeepTheSheetsHeightsAtTheirPlaces) {
  Prepare({"SELECT PATIENTID FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  Grid->OutputObjects.AddObject(odtText, 1, 1, nullptr).Text = "Top";
  Grid->OutputObjects.AddObject(odtText, 4, 1, nullptr).Text = "Bottom";
  Frame->Redraw();
  Frame->Sheet->setRowHeight(2, 60);
  Frame->Sheet->SelectRect({0, 1, 0, 1});
  Frame->InsertRow();
  EXPECT_EQ(5, Grid->OutputObjects.GetItem(1)->Row);
  EXPECT_EQ(60, Frame->Sheet->rowHeight(2));
  EXPECT_EQ(60, Grid->GetRowHeight(3));
  // A column holding an object cannot go.
  Frame->Sheet->SelectRect({0, 0, 0, 0});
  Session->Prompter.Entries.clear();
  Frame->DeleteCol();
  ASSERT_FALSE(Session->Prompter.Entries.empty());
  EXPECT_EQ(2, Grid->OutputObjects.GetCount());
}
