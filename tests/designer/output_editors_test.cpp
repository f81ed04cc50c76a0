// The cell label dialog and the data export frame driven headless.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <memory>

#include "designer/output/uCellLabelDlg.h"
#include "designer/output/uDataExportFrame.h"
#include "designer/output/uHitListFrame.h"
#include "engine/outputs/uQueryDatasetExport.h"
#include "engine/outputs/uQueryHitlist.h"
#include "engine/uQueryParams.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uHostSearches.h"
#include "platform/hostif/uHostSystemInterface.h"
#include "tests/designer/OutputTestSupport.h"
#include "tests/support/HeldRun.h"

using OutputEditorsTest = OutputDesignerTest;

namespace {

// The host's search, its first read of the date it ran held until released.
class THeldSearch : public THostSearch {
public:
  // Ownership of the wrapped search is shared, so it stays alive for as long as this wrapper does,
  // whatever else lets go of it.
  THeldSearch(std::shared_ptr<THostSearch> host, std::function<void()> hold)
      : FHost(std::move(host)), FHold(std::move(hold)) {}
  std::string SearchName() override { return FHost->SearchName(); }
  bool ClearHitlist() override { return FHost->ClearHitlist(); }
  // The hold runs before the host is asked, so a reader stops here with nothing read yet. The
  // other calls go straight through, which lets a test stop just this one step.
  Variant DateRan() override {
    FHold();
    return FHost->DateRan();
  }
  int NoOfHits() override { return FHost->NoOfHits(); }
  bool ApplyLock(std::string& text) override { return FHost->ApplyLock(text); }
  bool UnLock() override { return FHost->UnLock(); }
  void Populate(const Variant& ids) override { FHost->Populate(ids); }

private:
  std::shared_ptr<THostSearch> FHost;
  std::function<void()> FHold;
};

} // namespace

// Each WhenDialog handler is set up before the call that opens the dialog, because that call only
// comes back once the dialog has closed, with the resulting text.
TEST_F(OutputEditorsTest, TheCellLabelDialogInsertsTokensAndRefusesEmptyLabelsButNotHeaders) {
  TVexaQuery query;
  query.GetParameters().AddNew().SetParamName("Start");
  TQueryOutputGrid grid(&query);
  TOutputObject& label = grid.OutputObjects.AddObject(odtText, 1, 1, nullptr);
  label.Text = "Seen since ";
  // Starts false so that the tick made in the dialog can be told apart from the stored value, both
  // after a cancel and after OK.
  label.Autowidth = false;

  // Cancel after typing: the stored text, AutoWidth as it was.
  WhenDialog([](QDialog& dialog) {
    auto& box = static_cast<TOutputCellLabelDlg&>(dialog);
    EXPECT_EQ("Define Output cell label", box.windowTitle().toStdString());
    QTest::keyClicks(box.EditText, "changed");
    box.chkAutoWidth->setChecked(true);
    box.reject();
  });
  EXPECT_EQ("Seen since ", ExecuteOutputCellLabelDlg(Session->Context(), label, query));
  EXPECT_FALSE(label.Autowidth);

  // The query's variable first, the system values, "$EXCELFUNC" last;
  // inserting replaces the selection. Empty text is refused first.
  WhenDialog([this](QDialog& dialog) {
    auto& box = static_cast<TOutputCellLabelDlg&>(dialog);
    // More than two entries means at least one system value stands between the query's only
    // variable and the last entry.
    ASSERT_GT(box.RzListParams->count(), 2);
    EXPECT_EQ("Start", box.RzListParams->item(0)->text().toStdString());
    EXPECT_EQ("$EXCELFUNC", box.RzListParams->item(box.RzListParams->count() - 1)->text().toStdString());
    box.EditText->clear();
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
    // The refused OK leaves the dialog open, so the same handler can go on to enter a valid text.
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ("You must enter some text for the label", Session->Prompter.Entries.back().Message);
    box.EditText->setText("Seen since XX today");
    // "Seen since " is 11 characters long, so the selection from 11 with length 2 covers just
    // "XX". Inserting the first list entry there gives "Seen since $VStart$ today".
    box.EditText->setSelection(11, 2);
    box.RzListParams->setCurrentRow(0);
    QTest::mouseClick(box.RzBitBtn1, Qt::LeftButton);
    box.chkAutoWidth->setChecked(true);
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
  });
  // On OK the text comes back as the return value, while the AutoWidth choice is written to the
  // label itself.
  EXPECT_EQ("Seen since $VStart$ today", ExecuteOutputCellLabelDlg(Session->Context(), label, query));
  EXPECT_TRUE(label.Autowidth);

  // A header may be emptied; a formula hides AutoWidth.
  WhenDialog([](QDialog& dialog) {
    auto& box = static_cast<TOutputCellLabelDlg&>(dialog);
    box.EditText->clear();
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
  });
  EXPECT_EQ("", ExecuteOutputCellLabelDlgHeaderFooter(Session->Context(), "Page header", query));
  WhenDialog([](QDialog& dialog) {
    auto& box = static_cast<TOutputCellLabelDlg&>(dialog);
    EXPECT_FALSE(box.chkAutoWidth->isVisible());
    box.RzListParams->setCurrentRow(box.RzListParams->count() - 1);
    // The cursor goes to the end with nothing selected, since an insert would replace a selection.
    // ">10" therefore keeps its text and gains "$EXCELFUNC" behind it.
    box.EditText->end(false);
    QTest::mouseClick(box.RzBitBtn1, Qt::LeftButton);
    QTest::mouseClick(box.OKButton, Qt::LeftButton);
  });
  EXPECT_EQ(">10$EXCELFUNC", ExecuteOutputCellLabelDlgFormula(Session->Context(), ">10", query));
}

// Every variable's name shows whole in the list, the longest system value's too.
TEST_F(OutputEditorsTest, TheCellLabelDialogShowsEveryNameWhole) {
  TVexaQuery query;
  query.GetParameters().AddNew().SetParamName("Review period");
  TOutputCellLabelDlg dialog(Session->Context(), query);
  dialog.show();
  // The list is measured only once the window is on screen, as widths taken before the layout has
  // run would not be the real ones.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QListWidget& list = *dialog.RzListParams;
  // The viewport's width leaves out the list's frame and a vertical scroll bar if there is one, so
  // it is the room the rows really have.
  const int room = list.viewport()->width();
  for (int row = 0; row < list.count(); ++row) {
    const QRect item = list.visualItemRect(list.item(row));
    // A row needs its left edge, the icon's width, 8 pixels of spacing and the text's width in the
    // list's font.
    const int needed = item.left() + list.iconSize().width() + 8 +
                       list.fontMetrics().horizontalAdvance(list.item(row)->text());
    EXPECT_LE(needed, room) << list.item(row)->text().toStdString();
  }
}

TEST_F(OutputEditorsTest, TheDataExportFrameStoresEachChoiceAndPopulateWritesTheFile) {
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID, SURNAME FROM PATIENT ORDER BY PATIENTID LIMIT 3",
                                      "SELECT COUNT(*) AS N FROM PATIENT"});
  ASSERT_TRUE(form);
  ASSERT_TRUE(Command(*form, "ActionNewDatasetExportOutput"));
  // The cast to a reference throws if the command made another kind of output current, so the test
  // cannot go on with the wrong type.
  auto& output = dynamic_cast<TQueryDatasetExport&>(*form->Query().GetCurrentOutput());
  TDataExportFrame& frame = *Page(*form).DataExportFrame1;
  output.Statement = form->Query().GetStatements().GetItem(0);
  output.SetDelimiterText("TAB");
  output.PrependStatement = form->Query().GetStatements().GetItem(1);
  // Cleared after the setup, so that a later true can only come from what the frame does.
  form->Modified = false;
  form->UpdateCaption();

  // Loading changes nothing.
  frame.LoadOutput(&output);
  EXPECT_FALSE(form->Modified);
  // The output holds the tab character itself, while the box shows it by the word "TAB". Other
  // delimiters, such as the ";" below, are stored as typed.
  EXPECT_EQ("\t", output.Delimiter);
  EXPECT_EQ("TAB", frame.cbDelimiter->currentText().toStdString());
  EXPECT_EQ(2, frame.CBStatement->count());
  EXPECT_EQ(1, frame.cbPrependStatement->currentIndex());

  // Delete in the prepend box removes the prepend statement.
  frame.cbPrependStatement->setFocus();
  QTest::keyClick(frame.cbPrependStatement, Qt::Key_Delete);
  EXPECT_EQ(nullptr, output.PrependStatement);
  EXPECT_TRUE(form->Modified);
  frame.cbDelimiter->setCurrentText(";");
  EXPECT_EQ(";", output.Delimiter);
  frame.cbExportType->setCurrentText("XML");
  EXPECT_EQ(detXML, output.ExportType);
  EXPECT_FALSE(frame.gpCSV->isVisible());
  frame.cbExportType->setCurrentText("CSV");
  EXPECT_TRUE(frame.gpCSV->isVisible());

  const std::string path = output.GetCSVFilePath();
  // An earlier run's file must not be mistaken for this one's. Removing a path that does not exist
  // is no error.
  std::filesystem::remove(path);
  bool written = false;
  // The result arrives through the callback, possibly after this call returns, so the flag is read
  // only after Settle. It stays false if the callback never comes.
  frame.Populate([&written](bool ok) { written = ok; });
  Settle(form);
  EXPECT_TRUE(written) << Messages();
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string text = ReadFileBytes(path);
  // Position 0 means the file opens with the quoted headings joined by the ";" chosen above, with
  // nothing from the removed prepend statement before them.
  EXPECT_EQ(0u, text.find("\"PATIENTID\";\"SURNAME\"")) << text;
  EXPECT_NE(std::string::npos, frame.memoPreview->toPlainText().toStdString().find("SURNAME"));
}

TEST_F(OutputEditorsTest, TheHitListFrameOffersThePlainIntegerFieldsOfRunStatements) {
  QPointer<TSQLForm> form =
      Designer({"SELECT PATIENTID, SURNAME, 1.5 AS SCORE FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  ASSERT_TRUE(form);
  ASSERT_TRUE(Command(*form, "ActionNewHitlistOutput"));
  Settle(form);
  auto& output = dynamic_cast<TQueryOutputHitlist&>(*form->Query().GetCurrentOutput());
  THitlistFrame& frame = *Page(*form).HitlistFrame1;
  EXPECT_TRUE(frame.isVisible());
  EXPECT_FALSE(frame.BtnPopulate->isEnabled());
  ASSERT_EQ(1, frame.CBStatement->count());
  frame.CBStatement->setCurrentIndex(0);
  EXPECT_EQ(form->Query().GetStatements().GetItem(0), output.Statement);
  std::vector<std::string> fields;
  for (int i = 0; i < frame.CBField->count(); ++i)
    fields.push_back(frame.CBField->itemText(i).toStdString());
  // SURNAME is text and SCORE, being 1.5, is not an integer, which leaves PATIENTID as the only
  // choice.
  EXPECT_EQ(std::vector<std::string>{"PATIENTID"}, fields);
  frame.CBField->setCurrentIndex(0);
  EXPECT_EQ("PATIENTID", output.FieldName);
  EXPECT_TRUE(form->Modified);
}

// The designer goes while the hit list's read of the chosen search is held
// at the host and its Populate waits behind it: the read goes on with the
// copy of the search it holds and never reaches the frame, Populate never
// fills the host's hit list, and the session runs a designer again.
TEST_F(OutputEditorsTest, ASearchReadWhoseDesignerHasGoneNeverReachesItAndItsWaitingPopulateNeverRuns) {
  TSearchList& searches = SearchList(*Session->Params);
  bool added = false;
  // The flag is captured by reference and set by the submitted work, so it may be read only after
  // the wait below.
  SessionWork().Submit("Adding a search", [&] { added = searches.AddExternalSearch("Gone designer hits"); });
  WaitForSessionWork();
  ASSERT_TRUE(added);
  TSearch& search = *searches.FindByName("Gone designer hits");
  // The original object is kept to count its hits directly, past the hold, and to be put back at
  // the end.
  const std::shared_ptr<THostSearch> host = search.GetSearchObject();
  const int hits = host->NoOfHits();
  QPointer<TSQLForm> form = Designer({"SELECT PATIENTID FROM PATIENT ORDER BY PATIENTID LIMIT 3"});
  ASSERT_TRUE(form);
  ASSERT_TRUE(Command(*form, "ActionNewHitlistOutput"));
  THitlistFrame& frame = *Page(*form).HitlistFrame1;
  frame.CBStatement->setCurrentIndex(0);
  frame.CBField->setCurrentIndex(0);
  ASSERT_EQ(-1, frame.CBHitlistName->currentIndex());
  THold hold;
  // Swapped in before the search is chosen, so the read that the choice starts is the one that
  // stops at the hold.
  search.SetSearchObject(std::make_shared<THeldSearch>(host, hold.Point()));
  frame.CBHitlistName->setFocus();
  QTest::keyClick(frame.CBHitlistName, Qt::Key_Down);
  ASSERT_EQ("Gone designer hits", frame.CBHitlistName->currentText().toStdString());
  // The read must be known to be inside the hold before Populate is clicked. Otherwise it might
  // already be over, and Populate would have nothing to wait behind.
  ASSERT_TRUE(hold.WaitHeld());
  ASSERT_TRUE(frame.BtnPopulate->isEnabled());
  QTest::mouseClick(frame.BtnPopulate, Qt::LeftButton);
  EXPECT_FALSE(frame.BtnPopulate->isEnabled());
  // The frame is destroyed with the form, so the frame reference must not be used from here on.
  delete form.data();
  // What the designer left (its dropped Populate with the query it held) goes first.
  QCoreApplication::processEvents();
  // Released only after the designer is gone, so the read finishes with no frame left to report
  // to.
  hold.Release();
  Settle(nullptr);
  search.SetSearchObject(host);
  // The held search passes Populate on to this same object, so a Populate that had run would have
  // reached it and could show in the count.
  EXPECT_EQ(hits, host->NoOfHits());
  EXPECT_TRUE(Session->Messages().empty()) << Messages();
  EXPECT_FALSE(SessionWork().Busy());
  EXPECT_TRUE(Designer({"SELECT PATIENTID FROM PATIENT"}));
}
