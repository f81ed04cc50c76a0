// The variable list frame and the variable dialog on the demo setup: the
// order of the Save checks and where they put the focus, the type lists a
// fixed name allows, the right to write SQL statements before a run, the
// read-only test of an SQL statement, pick lists and code look-ups, and the
// list's rows, run mode, deletes and drops.

#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "designer/uDateEdit.h"
#include "designer/uParamDlg.h"
#include "designer/uParamListFrame.h"
#include "designer/uSQLHelpListDlg.h"
#include "engine/uQueryParams.h"
#include "engine/uSQLHelp.h"
#include "engine/uSystemParams.h"
#include "engine/uVexaQuery.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "ui/KsRzOverrides.h"
#include "ui/uSessionWork.h"

namespace {

// Drives the variable dialog and the variable list frame against a demo setup, logged in through a
// main form. The dialog tests fill the controls directly, click Save, wait for the session's
// worker and then compare the variable, the session's messages and the dialog's result. The frame
// tests build on the same fixture, log in during SetUp and work through the frame's actions and
// methods, answering the modal dialog from a callback set beforehand. The session has to exist
// before the form and outlive it, because the form and the dialogs are built on its context.
std::string Text(const QString& text) {
  return text.toStdString();
}

class ParamDlgTest : public ShellDemoTest {
protected:
  // A fatal failure in the base SetUp merely returns from that function, so it is checked here
  // before going on. Login is left to the tests, as they need different users and databases.
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    Query = std::make_unique<TVexaQuery>();
  }
  void TearDown() override {
    // One test installs a browser that captures its local variables by reference; left in place,
    // it would refer to variables that are gone. The query and the form then go before the session
    // they were used with.
    CodeBrowser() = nullptr;
    Query.reset();
    Form.reset();
    Session.reset();
  }
  void Login(const std::string& login, const std::string& password,
             const char* dataName = DemoSQLiteDataName) {
    Form = std::make_unique<TMainForm>(Session->Context(), ReadCommandLine({dataName, login, password}));
    // An assertion that fails here ends Login but not its caller; a test that cannot go on without
    // the login has to check HasFatalFailure itself.
    ASSERT_TRUE(Initialise(*Form));
  }
  // A new session, logged in to the setup of that name.
  void LoginAgain(const char* dataName) {
    // The new query is empty, so references got earlier from AddParameter are no longer valid. The
    // form is released before the session whose context it was built on.
    Query = std::make_unique<TVexaQuery>();
    Form.reset();
    Session.reset();
    Session = std::make_unique<TShellSession>();
    Login(TDemoRunSetup::Login, TDemoRunSetup::Password, dataName);
  }
  // The variable belongs to the query and the reference lasts until it is deleted or the list is
  // cleared. Values are in the portable form, a date as 20240401, and the type is set before them.
  // An empty value is left unset.
  TQueryParameter& AddParameter(const std::string& name, TParamType type, const std::string& value1 = "",
                                const std::string& value2 = "") {
    TQueryParameter& parameter = Query->GetParameters().AddNew();
    parameter.SetParamName(name);
    parameter.SetParamType(type);
    // Types other than the text and number lists start with the equals sign, so callers with an
    // SQL statement or a period set IN or BETWEEN afterwards.
    parameter.SetComparator(type == ptTextList || type == ptNumberList ? "IN" : "=");
    if (!value1.empty()) parameter.SetValue1FromPortable(value1);
    if (!value2.empty()) parameter.SetValue2FromPortable(value2);
    return parameter;
  }
  // Shows the dialog as the user sees it, active, so the focus can be checked.
  static void ShowActive(QDialog& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  // Returns a copy, so tests take the count before a step and compare it with the count after.
  std::vector<std::string> Messages() const { return Session->Messages(); }
  // Counts the rows on the host's own connection, to show that a tested statement has left the
  // table as it was.
  int64_t ReadCodeCount() {
    return HostDB(*Session->Params).HostGetIntegerFromSQL("select count(*) from READCODES");
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  std::unique_ptr<TVexaQuery> Query;
};

// Keeps the order of the box, so a comparison with an expected list checks the order as well as
// the texts.
std::vector<std::string> Texts(const QComboBox& box) {
  std::vector<std::string> texts;
  for (int i = 0; i < box.count(); ++i)
    texts.push_back(Text(box.itemText(i)));
  return texts;
}

TEST_F(ParamDlgTest, SaveChecksRunInOrderAndFocusTheirControl) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // This name makes the second case a duplicate: PRACTICE differs from it in case alone and is
  // still refused.
  AddParameter("Practice", ptText, "A");
  struct TCase {
    const char* Name;
    TParamType Type;
    // Fill runs after the name has been entered, and Focus names the control that must hold the
    // focus once Save has refused.
    std::function<void(TParamDlg&)> Fill;
    std::string Message;
    std::function<QWidget*(TParamDlg&)> Focus;
  };
  const TCase cases[] = {
      {"", ptText, [](TParamDlg& d) { d.EditValue1->setText("x"); }, "You must specify a name",
       [](TParamDlg& d) { return d.EditName; }},
      {"PRACTICE", ptText, [](TParamDlg& d) { d.EditValue1->setText("x"); },
       "This name is used by another variable", [](TParamDlg& d) { return d.EditName; }},
      {"Age", ptText, [](TParamDlg& d) { d.CBComparator->setCurrentIndex(-1); },
       "You must specify a comparator", [](TParamDlg& d) { return d.CBComparator; }},
      {"Age", ptInteger, [](TParamDlg& d) { d.EditValue1->setText("twelve"); },
       "You must enter a valid value", [](TParamDlg& d) { return d.EditValue1; }},
      {"Age", ptIntegerRange,
       [](TParamDlg& d) {
         // The first value is valid, so the refusal and the focus belong to the second field.
         d.EditValue1->setText("1");
         d.EditValue2->setText("x");
       },
       "You must enter a valid value", [](TParamDlg& d) { return d.EditValue2; }},
      {"Seen", ptPeriod,
       [](TParamDlg& d) {
         // The second date has the right shape but February has no day 31. The focus is expected
         // on the edit inside the date control, not on the control itself.
         d.DateEditValue1->SetText("01/04/2024");
         d.DateEditValue2->SetText("31/02/2025");
       },
       "You must enter a valid date", [](TParamDlg& d) { return d.DateEditValue2->Edit; }},
      {"Codes", ptNumberList, [](TParamDlg& d) { d.MemoList->setPlainText("1\nx\n3"); },
       "Item 1 is not a valid number", [](TParamDlg& d) { return d.MemoList; }},
      {"Dates", ptDateList, [](TParamDlg& d) { d.MemoList->setPlainText("01/01/2024\n1st May"); },
       "Item 1 is not a valid date", [](TParamDlg& d) { return d.MemoList; }},
      {"Names", ptTextList, [](TParamDlg& d) { d.MemoList->setPlainText("a\n\nb"); }, "Item 1 is empty",
       [](TParamDlg& d) { return d.MemoList; }},
      {"Pair", ptTextPair,
       [](TParamDlg& d) {
         // Both values are given, so the missing field name is what stops the save.
         d.EditValue1->setText("C10F.");
         d.EditValue2->setText("00");
         d.EditField2->clear();
       },
       "You must enter the name of the second field", [](TParamDlg& d) { return d.EditField2; }},
      {"When", ptPreset, [](TParamDlg& d) { d.CBPresets->setCurrentIndex(-1); },
       "You must choose a preset type", [](TParamDlg& d) { return d.CBPresets; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + ParamTypeToText(c.Type));
    // The variable is made beside the query's list rather than in it, so Practice stays the one
    // listed name that the duplicate check can meet.
    TQueryParameter parameter(Query.get());
    parameter.SetParamType(c.Type);
    parameter.SetComparator(IsListParamType(c.Type) ? "IN" : "=");
    // The last argument lets the name be changed; with false the name field is read-only.
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
    ShowActive(dialog);
    dialog.EditName->setText(c.Name);
    c.Fill(dialog);
    const std::size_t before = Messages().size();
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    // Save can hand work to the session's worker, so the outcome is read after that work has
    // ended.
    WaitForSessionWork();
    ASSERT_EQ(before + 1, Messages().size());
    EXPECT_EQ(c.Message, Messages().back());
    EXPECT_TRUE(c.Focus(dialog)->hasFocus());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(QDialog::Accepted, dialog.result());
    // A refused save writes nothing: the variable still has the empty name it was made with,
    // although the dialog shows another.
    EXPECT_EQ("", parameter.GetParamName());
  }
}

TEST_F(ParamDlgTest, SaveWritesTheVariableAndDescribesItByNameWhenNoDescription) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  struct TCase {
    TParamType Type;
    std::function<void(TParamDlg&)> Fill;
    std::string Value1, Value2, Comparator;
    std::vector<std::string> Values;
  };
  // The text list is typed as G3... and then C10F., and is expected back sorted, C10F. first; the
  // line break at the end must not count as an empty item. The other cases expect their values
  // just as they were typed.
  const TCase cases[] = {
      {ptFloat, [](TParamDlg& d) { d.EditValue1->setText("7.5"); }, "7.5", "", "=", {}},
      {ptPeriod,
       [](TParamDlg& d) {
         d.DateEditValue1->SetText("01/04/2024");
         d.DateEditValue2->SetText("31/03/2025");
       },
       "01/04/2024",
       "31/03/2025",
       "BETWEEN",
       {}},
      {ptTextList,
       [](TParamDlg& d) { d.MemoList->setPlainText("G3...\nC10F.\n"); },
       "",
       "",
       "IN",
       {"C10F.", "G3..."}},
      {ptTextPair,
       [](TParamDlg& d) {
         d.EditValue1->setText("C10F.");
         d.EditValue2->setText("00");
         d.EditField2->setText("TERMCODE");
       },
       "C10F.",
       "00",
       "=",
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ParamTypeToText(c.Type));
    TQueryParameter parameter(Query.get());
    parameter.SetParamType(c.Type);
    parameter.SetComparator(c.Comparator);
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
    ShowActive(dialog);
    dialog.EditName->setText("Value");
    c.Fill(dialog);
    // With the description emptied, the saved one falls back to the name, which is Value in these
    // cases.
    dialog.EditDescription->clear();
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    WaitForSessionWork();
    // If the save was refused, the last message is printed with the failure and tells which check
    // stopped it.
    ASSERT_EQ(QDialog::Accepted, dialog.result()) << (Messages().empty() ? "" : Messages().back());
    EXPECT_EQ("Value", parameter.GetParamName());
    EXPECT_EQ(c.Type, parameter.GetParamType());
    EXPECT_EQ(c.Comparator, parameter.GetComparator());
    EXPECT_EQ("Value", parameter.Description);
    // List types keep their items in GetValues, so the first value is compared for the other types
    // alone.
    if (!IsListParamType(c.Type)) {
      EXPECT_EQ(c.Value1, parameter.Value1Text());
    }
    if (!c.Value2.empty()) {
      EXPECT_EQ(c.Value2, parameter.Value2Text());
    }
    if (c.Type == ptTextPair) {
      EXPECT_EQ("TERMCODE", parameter.Field2);
    }
    // For types that are not lists both sides are the case's own empty list, so the line has
    // something to check for the text list alone.
    EXPECT_EQ(c.Values, IsListParamType(c.Type) ? parameter.GetValues() : c.Values);
  }
}

TEST_F(ParamDlgTest, AFixedNameAllowsOnlyTheTypesThatSuitTheVariable) {
  // A designer is logged in because SQL Statement is offered to a user who has the right to write
  // it.
  Login(DesignerUser.Login, DesignerUser.Password);
  struct TCase {
    TParamType Current;
    std::vector<std::string> Offered;
  };
  // What is offered depends on the current type: a Text Pair can become another kind of text but
  // no number or date. Number List is the one case here without SQL Statement.
  const TCase cases[] = {
      {ptFloat, {"Float", "Float Range", "SQL Statement"}},
      {ptTextPair, {"Text", "Text List", "Text Pair", "Text Range", "SQL Statement"}},
      {ptNumberList, {"Integer", "Number List", "Integer Pair", "Integer Range"}},
      {ptPreset, {"Date", "Period", "Date List", "Preset", "SQL Statement"}},
      {ptIntegerDateList, {"Integer Date", "Integer Period", "Integer Date List", "SQL Statement"}},
      {ptStringPeriod, {"String Date", "String Period", "String Date List", "SQL Statement"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ParamTypeToText(c.Current));
    // The variables stay in the query during the loop, so the type's number is added to keep the
    // names apart.
    TQueryParameter& parameter = AddParameter("V" + std::to_string(c.Current), c.Current);
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, false);
    // The list is filled by the constructor; the dialog need not be shown for this.
    EXPECT_EQ(c.Offered, Texts(*dialog.CBType));
    EXPECT_TRUE(dialog.EditName->isReadOnly());
    EXPECT_FALSE(dialog.chkPublished->isEnabled());
  }
  // A name that can be changed offers every type, SQL Statement among them.
  TQueryParameter& parameter = AddParameter("Any", ptFloat);
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  // The count and the two ends pin the list: 21 types at positions 0 to 20, from Date to Preset.
  EXPECT_EQ(21, dialog.CBType->count());
  EXPECT_EQ("Date", Text(dialog.CBType->itemText(0)));
  EXPECT_EQ("Preset", Text(dialog.CBType->itemText(20)));
}

// The dialog offers exactly the types the engine writes and reads back (each
// once, by the engine's text), in the engine's list order.
TEST_F(ParamDlgTest, AnEditableNameOffersExactlyTheEnginesTypes) {
  Login(DesignerUser.Login, DesignerUser.Password);
  TQueryParameter& parameter = AddParameter("Any", ptText);
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  std::set<TParamType> written;
  // A number that stands for no type gives an empty text. Trying the numbers instead of naming the
  // types makes a type added to the engine in this range turn up here by itself.
  for (int value = 0; value <= 255; ++value)
    if (!ParamTypeToText(static_cast<TParamType>(value)).empty())
      written.insert(static_cast<TParamType>(value));
  const std::vector<TParamType> offered = dialog.OfferedTypes();
  EXPECT_EQ(written, std::set<TParamType>(offered.begin(), offered.end()));
  // The set has dropped any duplicate, so equal sizes show that no type is offered twice.
  EXPECT_EQ(written.size(), offered.size());
  // The sets above say nothing about order; this comparison does.
  EXPECT_EQ(OfferedParamTypes(), offered);
  ASSERT_EQ(static_cast<int>(offered.size()), dialog.CBType->count());
  for (std::size_t i = 0; i < offered.size(); ++i) {
    EXPECT_EQ(ParamTypeToText(offered[i]), Text(dialog.CBType->itemText(static_cast<int>(i))));
    // The text has to lead back to the same type, since the box shows texts while the variable
    // stores a type.
    EXPECT_EQ(offered[i], TextToParamType(Text(dialog.CBType->itemText(static_cast<int>(i)))));
  }
}

TEST_F(ParamDlgTest, BeforeARunOnlyDesignersMayWriteSQLStatements) {
  struct TCase {
    TShellDemoUser User;
    bool Allowed;
  };
  for (const TCase& c : {TCase{PlainUser, false}, TCase{DesignerUser, true}}) {
    SCOPED_TRACE(c.User.Login);
    // The user is tied to the session, so the second user needs a new one. The old objects are
    // released in the order TearDown uses.
    Query.reset();
    Form.reset();
    Session.reset();
    Session = std::make_unique<TShellSession>();
    Query = std::make_unique<TVexaQuery>();
    Login(c.User.Login, c.User.Password);
    TVexaQuery query;
    TQueryParameter& text = query.GetParameters().AddNew();
    text.SetParamName("Code");
    text.SetParamType(ptText);
    // The name is fixed here, as it is in the dialog opened before a run.
    TParamDlg textDialog(Session->Context(), text, TParamOwner{&query, nullptr}, false);
    const std::vector<std::string> offered = Texts(*textDialog.CBType);
    EXPECT_EQ(c.Allowed, std::find(offered.begin(), offered.end(), "SQL Statement") != offered.end());
    // The list and the dialog's own answer have to agree; a right checked in one place alone would
    // let them drift apart.
    EXPECT_EQ(c.Allowed, textDialog.SQLStatementAllowed());

    // The variable is a statement already, so a plain user can still open it and read the text,
    // but the memo must refuse typing.
    TQueryParameter& statement = query.GetParameters().AddNew();
    statement.SetParamName("Codes");
    statement.SetParamType(ptSQLStatement);
    statement.SetComparator("IN");
    statement.SetValues({"SELECT READCODE FROM READCODES"});
    TParamDlg statementDialog(Session->Context(), statement, TParamOwner{&query, nullptr}, false);
    EXPECT_EQ(!c.Allowed, statementDialog.MemoList->isReadOnly());
  }
}

TEST_F(ParamDlgTest, TheSQLOfAStatementIsTestedWithoutChangingTheDatabase) {
  Login(DesignerUser.Login, DesignerUser.Password);
  const int64_t codes = ReadCodeCount();
  // With an empty table the count would stay the same even if the DELETE had run.
  ASSERT_GT(codes, 0);
  struct TCase {
    std::string SQL;
    bool Saved;
  };
  // The first statement would change data, the second names a column that does not exist, and the
  // third is a valid query. The first two end in the same message.
  for (const TCase& c :
       {TCase{"DELETE FROM READCODES", false}, TCase{"SELECT NOSUCHCOLUMN FROM READCODES", false},
        TCase{"SELECT READCODE FROM READCODES WHERE TERMCODE = '00'", true}}) {
    SCOPED_TRACE(c.SQL);
    TQueryParameter& parameter = AddParameter("Statement", ptSQLStatement);
    parameter.SetComparator("IN");
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, false);
    ShowActive(dialog);
    dialog.MemoList->setPlainText(QString::fromStdString(c.SQL));
    // The count is taken just before the click, so the message found later is the one this save
    // gave.
    const std::size_t before = Messages().size();
    QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
    WaitForSessionWork();
    EXPECT_EQ(c.Saved, dialog.result() == QDialog::Accepted);
    if (c.Saved) {
      // The accepted statement is stored whole as a single item of the list.
      EXPECT_EQ(std::vector<std::string>{c.SQL}, parameter.GetValues());
    } else {
      ASSERT_EQ(before + 1, Messages().size());
      EXPECT_EQ("Invalid SQL", Messages().back());
      EXPECT_TRUE(dialog.MemoList->hasFocus());
    }
    EXPECT_EQ(codes, ReadCodeCount());
    // Frees the name Statement for the next round of the loop.
    Query->GetParameters().Delete(Query->GetParameters().IndexOfName("Statement"));
  }
  // The host still takes changes after the read-only tests.
  EXPECT_TRUE(HostDB(*Session->Params).HostExecSQL("UPDATE READCODES SET TERMCODE = TERMCODE WHERE 1 = 0"));
}

// Cancel during the test of a statement that would run for hours stops the
// test through its driver, on each engine, and so do Escape and the title
// bar's close: the job ends (its end is the stop's, the statement never ends
// by itself), the dialog stays open with the text unsaved and tells of no
// invalid SQL, a Cancel once it is idle closes it, and the host's connection
// takes the next statement.
TEST_F(ParamDlgTest, CancelStopsTheTestOfTheSQL) {
  // The key goes to whichever widget has the focus, as a user's key would, and the close goes
  // through the native window's handle rather than the dialog's button. The checks after a stop
  // are the same for the three ways.
  const struct {
    const char* Name;
    std::function<void(TParamDlg&)> Stop;
  } ways[] = {
      {"Cancel", [](TParamDlg& dialog) { QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton); }},
      {"Escape",
       [](TParamDlg&) {
         ASSERT_NE(nullptr, QApplication::focusWidget());
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
       }},
      {"title bar's close", [](TParamDlg& dialog) { dialog.windowHandle()->close(); }},
  };
  // The SQLite statement counts up from 1 without a limit and asks for a row with 0, so not even a
  // first row comes back.
  const struct {
    const char* DataName;
    const char* SQL;
  } cases[] = {
      {DemoSQLiteDataName,
       "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N) SELECT I FROM N WHERE I = 0"},
      // A cross join of the catalogue no index can narrow: no row ever qualifies.
      {DemoFirebirdDataName,
       "SELECT A.RDB$TYPE FROM RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, RDB$TYPES D, RDB$TYPES E "
       "WHERE A.RDB$TYPE + B.RDB$TYPE + C.RDB$TYPE + D.RDB$TYPE + E.RDB$TYPE < 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataName);
    LoginAgain(c.DataName);
    // A failed login has returned from LoginAgain but not from this test; without this line the
    // dialog would be built on a session without a login.
    if (HasFatalFailure()) return;
    TQueryParameter& parameter = AddParameter("Statement", ptSQLStatement);
    parameter.SetComparator("IN");
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, false);
    ShowActive(dialog);
    dialog.MemoList->setPlainText(c.SQL);
    // Taken once for the three ways: the number must still be the same after the last of them, so
    // a stop adds no message.
    const std::size_t before = Messages().size();
    // The same dialog serves all three ways, which also shows that a stopped test leaves it able
    // to start another.
    for (const auto& way : ways) {
      SCOPED_TRACE(way.Name);
      QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
      // The stop has to meet a running job. Sent too early it would find the dialog idle, and
      // Cancel would then close it. Handling events in the loop lets the save go on until its job
      // has started.
      while (SessionWork().RunningJobName() != "Testing SQL")
        QCoreApplication::processEvents();
      way.Stop(dialog);
      WaitForSessionWork();
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_NE(QDialog::Accepted, dialog.result());
      EXPECT_EQ(before, Messages().size());
      // The text is in the memo, but a stopped save must not have put it into the variable.
      EXPECT_TRUE(parameter.GetValues().empty());
    }
    // No test is running now, so the button that stopped one above closes the dialog.
    QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    // A count from another table shows that the host's connection still answers after three
    // stopped statements.
    EXPECT_GT(HostDB(*Session->Params).HostGetIntegerFromSQL("select count(*) from PATIENT"), 0);
  }
}

TEST_F(ParamDlgTest, TwoItemsOfATextHelpMakeATextListWithIN) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp help;
  help.SetHelpName("Conditions");
  help.ParamType = ptText;
  help.Description = "Chronic conditions";
  // The items are added by hand below, so the help is marked as loaded.
  help.Loaded = true;
  for (const char* code : {"C10F.", "G3...", "H33.."}) {
    TSQLHelpItem& item = help.GetItems().AddNew();
    item.SetParamName(std::string("Code ") + code);
    item.SetParamType(ptText);
    // The items are single values compared with the equals sign; the list and IN must come from
    // choosing two of them.
    item.SetComparator("=");
    item.SetValue1(Variant(code));
    item.Description = std::string("Code ") + code;
  }
  // The variable starts with a value of its own, which must not remain among the chosen codes.
  TQueryParameter& parameter = AddParameter("Condition", ptText, "E2B..");
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  ShowActive(dialog);

  TSelSQLHelpItemDlg choice(Session->Context(), help, true);
  choice.show();
  QListView* list = choice.ListSQLHelpItems;
  ASSERT_EQ(3, list->model()->rowCount());
  list->selectionModel()->clearSelection();
  // A plain click selects row 0 and the click with Ctrl adds row 2, leaving out the middle one.
  // The clicks aim at the rows' places on screen, so the list has to be shown first.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualRect(list->model()->index(2, 0)).center());
  std::unique_ptr<TSQLHelpItemRefList> chosen = choice.Chosen();
  ASSERT_EQ(2, chosen->GetCount());
  // Two codes do not fit a single text with the equals sign, so the dialog changes type and
  // comparator. Items 0 and 2 give C10F. and H33.. on two lines, and E2B.. is gone.
  dialog.TakeHelpItems(*chosen);
  EXPECT_EQ("Text List", Text(dialog.CBType->currentText()));
  EXPECT_EQ("IN", Text(dialog.CBComparator->currentText()));
  EXPECT_EQ("C10F.\nH33..", Text(dialog.MemoList->toPlainText()));
  QTest::mouseClick(dialog.BtnSave, Qt::LeftButton);
  WaitForSessionWork();
  ASSERT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ(ptTextList, parameter.GetParamType());
  EXPECT_EQ("IN", parameter.GetComparator());
  EXPECT_EQ((std::vector<std::string>{"C10F.", "H33.."}), parameter.GetValues());
}

// Separators become a dash, so one comparison checks the entries and their grouping.
std::vector<std::string> MenuTexts(const QMenu& menu) {
  std::vector<std::string> texts;
  for (const QAction* action : menu.actions())
    texts.push_back(action->isSeparator() ? "-" : Text(action->text()));
  return texts;
}

TEST_F(ParamDlgTest, TheSQLHelpMenuReadsItsHelpsAsAJobWhileTheDialogGoesOn) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TSQLHelp* chronic = SharedSQLHelpList()->FindByName("Chronic conditions");
  ASSERT_NE(nullptr, chronic);
  TQueryParameter& parameter = AddParameter("Condition", ptText, "H33");
  // The help is linked to the variable by its GUID, which is why its name heads the menu once the
  // read has ended.
  parameter.GetSQLHelpGUIDs() = {chronic->GUID};
  // The session has not read its helps: the menu's job reads them as well.
  SessionSQLHelpList()->Reset();
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  ShowActive(dialog);
  // Opening the dialog reads nothing.
  EXPECT_FALSE(dialog.HelpMenuBuilt());
  EXPECT_FALSE(dialog.Shell().Busy());
  EXPECT_FALSE(SessionSQLHelpList()->Loaded);

  // The worker is held by another job: the menu's read waits behind it while
  // the dialog answers the keyboard.
  std::atomic<bool> released = false;
  SessionWork().Submit("Holding the worker", [&released] {
    while (!released)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // popup returns at once, so the test can look at the menu while the read is still waiting.
  // Showing the menu is what starts the read.
  dialog.HelpMenu->popup(dialog.BtnHelp->mapToGlobal(QPoint(0, dialog.BtnHelp->height())));
  EXPECT_TRUE(dialog.HelpMenuBuilt());
  EXPECT_EQ((std::vector<std::string>{"Reading the SQL helps..."}), MenuTexts(*dialog.HelpMenu));
  // The placeholder is there to be read, not chosen.
  EXPECT_FALSE(dialog.HelpMenu->actions().front()->isEnabled());
  dialog.HelpMenu->hide();
  // Several rounds of events give a result the chance to arrive if there were one; the checks
  // below show that none has.
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
  dialog.EditDescription->clear();
  dialog.EditDescription->setFocus();
  // Typed keys reach the field because the wait is on the worker's side and not on this thread.
  QTest::keyClicks(dialog.EditDescription, "Noted");
  EXPECT_EQ("Noted", Text(dialog.EditDescription->text()));
  EXPECT_EQ((std::vector<std::string>{"Reading the SQL helps..."}), MenuTexts(*dialog.HelpMenu));
  EXPECT_FALSE(SessionSQLHelpList()->Loaded);
  // The holding job ends first and the read follows it; the wait covers both.
  released = true;
  WaitForSessionWork();

  EXPECT_TRUE(SessionSQLHelpList()->Loaded);
  // The variable's own help comes first, then the categories and then the editing of published
  // helps, with separators between.
  EXPECT_EQ((std::vector<std::string>{"Chronic conditions", "-", "SQL Help Categories", "-",
                                      "Edit published help"}),
            MenuTexts(*dialog.HelpMenu));
  // Opened again, the menu is not read again.
  dialog.HelpMenu->popup(dialog.BtnHelp->mapToGlobal(QPoint(0, dialog.BtnHelp->height())));
  // A second read would show as a busy window or as further entries; the menu keeps its five.
  EXPECT_FALSE(dialog.Shell().Busy());
  EXPECT_EQ(5, dialog.HelpMenu->actions().size());
  dialog.HelpMenu->hide();
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ParamDlgTest, AReadCodePickTurnsADateVariableIntoATextPair) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  // The drug look-up goes through the Read code browser of System 6000 when it is configured.
  Session->Params->BrowserS6ReadCode = true;
  TQueryParameter& parameter = AddParameter("Onset", ptDate, "20240401");
  {
    // Without a browser the look-up says so and changes nothing.
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
    // This first dialog is closed by the end of its block, before another one is opened on the
    // same variable.
    ShowActive(dialog);
    ASSERT_TRUE(dialog.btnDrug->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.BtnRC->isEnabled());
    QTest::mouseClick(dialog.btnDrug, Qt::LeftButton);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ("The Read code browser is not installed on this computer", Messages().back());
    // The variable keeps its type when no browser could answer.
    EXPECT_EQ(ptDate, parameter.GetParamType());
  }
  std::vector<std::string> asked;
  // The browser is a function that can be replaced: it gets the kind of look-up and the code to
  // start from, adds its picks and returns true when something was chosen. It writes to a local
  // variable, so it must not outlive this test.
  CodeBrowser() = [&](TCodeLookup lookup, const std::string& code, const std::string& termCode, bool,
                      std::vector<TCodePick>& picks) {
    asked = {CodeLookupName(lookup), code, termCode};
    picks.push_back({"C10F.", "00", "Type 2 diabetes mellitus"});
    return true;
  };
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  ShowActive(dialog);
  QTest::mouseClick(dialog.btnDrug, Qt::LeftButton);
  // Both codes arrive empty: the variable held a date, which is not passed on as a code to look
  // for.
  EXPECT_EQ((std::vector<std::string>{"Read code browser", "", ""}), asked);
  // The setup decides whether a code carries its term code. If it does, C10F. and 00 are joined to
  // C10F.00; if not, the first value is C10F. alone.
  const bool termCodes = parameter.GetHostDataBase()->IncludeRCTermCode;
  // Save has not been pressed: a pick writes to the variable directly.
  EXPECT_EQ(ptTextPair, parameter.GetParamType());
  EXPECT_EQ(termCodes ? "C10F.00" : "C10F.", parameter.Value1Text());
  EXPECT_EQ("00", parameter.Value2Text());
  EXPECT_EQ(GetTermCodeFieldName(*Session->Params), parameter.Field2);
  EXPECT_EQ("=", parameter.GetComparator());
  EXPECT_EQ("Text Pair", Text(dialog.CBType->currentText()));
  EXPECT_TRUE(dialog.PanelField2->isVisibleTo(&dialog));
  // The pick's text becomes the description.
  EXPECT_EQ("Type 2 diabetes mellitus", Text(dialog.EditDescription->text()));
}

TEST_F(ParamDlgTest, TheCalendarMenuFillsTheDatesAndTheDescription) {
  Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  TQueryParameter& parameter = AddParameter("Seen", ptPeriod, "20240101", "20240131");
  // AddParameter has set the equals sign, while a period runs between two dates.
  parameter.SetComparator("BETWEEN");
  TParamDlg dialog(Session->Context(), parameter, TParamOwner{Query.get(), nullptr}, true);
  // The portable 20240101 is shown as 01/01/2024.
  EXPECT_EQ("01/01/2024", Text(dialog.DateEditValue1->Text()));
  EXPECT_EQ("31/01/2024", Text(dialog.DateEditValue2->Text()));
  ASSERT_EQ(14, dialog.CalendarMenu->actions().size());
  // The expected dates move with the calendar, so they are not written out: a second variable
  // computes the same preset through the engine.
  TQueryParameter preset;
  preset.SetParamType(ptPreset);
  preset.SetValue1(Variant("Last month"));
  preset.ComputePresetPeriod();
  // The choice is made by calling the method the dialog exposes, not by clicking the entry in the
  // menu.
  dialog.ChooseCalendarPeriod("Last month");
  EXPECT_EQ(DateToStr(preset.PeriodStart), Text(dialog.DateEditValue1->Text()));
  EXPECT_EQ(DateToStr(preset.PeriodEnd), Text(dialog.DateEditValue2->Text()));
  EXPECT_EQ("Between " + DateToStr(preset.PeriodStart) + " and " + DateToStr(preset.PeriodEnd),
            Text(dialog.EditDescription->text()));
  // An emptied date stays empty: Save refuses it rather than taking a date of its own.
  dialog.DateEditValue1->Clear();
  EXPECT_FALSE(dialog.DateEditValue1->HasDate());
  // The date reads as the engine's NoDate rather than as today or the date shown before.
  EXPECT_EQ(NoDate.Val, dialog.DateEditValue1->GetDate().Val);
}

// --- The variable list frame

class ParamListFrameTest : public ParamDlgTest {
protected:
  // The frame tests share one login, so it is made here and not in the tests.
  void SetUp() override {
    ParamDlgTest::SetUp();
    if (HasFatalFailure()) return;
    Login(TDemoRunSetup::Login, TDemoRunSetup::Password);
  }
  // A window holding a frame, as a designer's status pane holds one.
  struct THost {
    QDialog Window;
    // Declared after the window, so it is built on a finished window and goes before it.
    TShellWindow Shell;
    TParamListFrame* Frame;
    THost(const TShellContext& context, TVexaQuery& query) : Shell(Window, context) {
      // The window is the frame's parent and deletes it, so the pointer is not owned here. The
      // query is handed over as a reference and has to outlive the host.
      Frame = new TParamListFrame(&Window);
      Frame->Attach(&Window, &query);
    }
  };
  // Reads the names in the first column in the order shown, so tests can check sorting and
  // filtering together.
  std::vector<std::string> Rows(const TParamListFrame& frame) const {
    std::vector<std::string> rows;
    for (int i = 0; i < frame.RzListParams->topLevelItemCount(); ++i)
      rows.push_back(Text(frame.RzListParams->topLevelItem(i)->text(0)));
    return rows;
  }
};

TEST_F(ParamListFrameTest, ListsPublishedVariablesSortedAndKeepsThemHiddenAfterSort) {
  AddParameter("Zeta", ptText, "z");
  AddParameter("alpha", ptNumberList).SetValues({"1", "2"});
  // The reference is used just to switch the mark off; this is the row that comes and goes with
  // the filter.
  AddParameter("Hidden", ptInteger, "3").Published = false;
  THost host(Session->Context(), *Query);
  // False lists the published variables and true adds the others. The order ignores case: by plain
  // character codes Zeta would stand before alpha.
  host.Frame->Reload(false);
  EXPECT_EQ((std::vector<std::string>{"alpha", "Zeta"}), Rows(*host.Frame));
  // Filling the list is not an edit.
  EXPECT_FALSE(host.Frame->GetChanged());
  // Sorting fills the rows again and has to keep the filter of the last Reload, or Hidden would
  // appear.
  host.Frame->ActionSort->trigger();
  EXPECT_EQ((std::vector<std::string>{"alpha", "Zeta"}), Rows(*host.Frame));
  host.Frame->Reload(true);
  EXPECT_EQ((std::vector<std::string>{"alpha", "Hidden", "Zeta"}), Rows(*host.Frame));
  // Columns: name, type icon, value (the description), published mark.
  QTreeWidgetItem* row = host.Frame->RzListParams->topLevelItem(0);
  EXPECT_EQ("Number List", Text(row->toolTip(1)));
  EXPECT_EQ(2, ParamTypeImageIndex(ptNumberList));
  EXPECT_FALSE(row->icon(3).isNull());
  // Row 1 is Hidden, the one without a published mark.
  EXPECT_TRUE(host.Frame->RzListParams->topLevelItem(1)->icon(3).isNull());
  ASSERT_TRUE(host.Frame->SelectParameter(Query->GetParameters().FindByName("Zeta")));
  // The index is the variable's position in the query's list, so it is compared with the query and
  // not with the row number.
  EXPECT_EQ(Query->GetParameters().IndexOfName("Zeta"), host.Frame->SelectedIndex());
}

TEST_F(ParamListFrameTest, DeleteSelectsTheNextRowAndSystemVariablesStay) {
  AddParameter("A", ptText, "a");
  AddParameter("B", ptText, "b");
  AddParameter("C", ptText, "c");
  auto system = std::make_unique<TSystemParameter>();
  system->SetParamName("Today");
  system->SetParamType(ptDate);
  // The list takes ownership when the variable is moved in; this pointer stays valid while it is
  // listed and is used to select it later.
  TQueryParameter* systemParameter = system.get();
  Query->GetParameters().Add(std::move(system));
  THost host(Session->Context(), *Query);
  host.Frame->Reload(true);
  // B stands in the middle, so it has a row after it that can take over the selection.
  ASSERT_TRUE(host.Frame->SelectParameter(Query->GetParameters().FindByName("B")));
  host.Frame->RzListParams->setFocus();
  host.Frame->ActionDelete->trigger();
  EXPECT_EQ((std::vector<std::string>{"A", "C", "Today"}), Rows(*host.Frame));
  EXPECT_EQ(-1, Query->GetParameters().IndexOfName("B"));
  ASSERT_NE(nullptr, host.Frame->SelectedParameter());
  // C has moved up into the place of B and is selected, so a further delete would act on it.
  EXPECT_EQ("C", host.Frame->SelectedParameter()->GetParamName());
  EXPECT_TRUE(host.Frame->GetChanged());
  // A system variable is listed but neither edited nor deleted.
  ASSERT_TRUE(host.Frame->SelectParameter(systemParameter));
  EXPECT_FALSE(host.Frame->ActionEdit->isEnabled());
  EXPECT_FALSE(host.Frame->ActionDelete->isEnabled());
  // The methods refuse by themselves too, for callers that do not come through the disabled
  // actions.
  EXPECT_FALSE(host.Frame->EditSelected());
  EXPECT_FALSE(host.Frame->DeleteSelected());
  // A, C and the system variable are left: neither refused call has taken anything out.
  EXPECT_EQ(3, Query->GetParameters().GetCount());
}

// A row finds its variable by the name it shows: after the query's variables
// were made anew (the ones listed freed) the rows select, edit and delete the
// new ones; a variable renamed in the dialog keeps its row under its new name.
TEST_F(ParamListFrameTest, ARowFindsItsVariableByTheNameItShows) {
  AddParameter("A", ptText, "a");
  AddParameter("B", ptText, "b");
  THost host(Session->Context(), *Query);
  host.Frame->Reload(true);
  ASSERT_TRUE(host.Frame->SelectParameter(Query->GetParameters().FindByName("B")));
  // The frame is not reloaded after this, so its rows outlive the variables they were made from. A
  // kept pointer would now point to freed memory; a name finds the new variable.
  Query->GetParameters().Clear();
  AddParameter("A", ptText, "a2");
  AddParameter("B", ptText, "b2");
  // The row still reads B, and that name now leads to the variable with the value b2.
  EXPECT_EQ(Query->GetParameters().FindByName("B"), host.Frame->SelectedParameter());
  EXPECT_EQ(1, host.Frame->SelectedIndex());
  // The answer is set up before EditSelected, which does not return until the modal dialog has
  // closed.
  WhenDialog([&](QDialog& modal) {
    auto* dialog = dynamic_cast<TParamDlg*>(&modal);
    ASSERT_NE(nullptr, dialog);
    // The old value was b, so b2 shows that the dialog was opened on the new variable.
    EXPECT_EQ("b2", Text(dialog->EditValue1->text()));
    dialog->EditName->setText("Beta");
    QTest::mouseClick(dialog->BtnSave, Qt::LeftButton);
  });
  EXPECT_TRUE(host.Frame->EditSelected());
  // After the rename the row has to show Beta at once, because its text is also the key for
  // finding the variable.
  EXPECT_EQ((std::vector<std::string>{"A", "Beta"}), Rows(*host.Frame));
  ASSERT_NE(nullptr, host.Frame->SelectedParameter());
  EXPECT_EQ(Query->GetParameters().FindByName("Beta"), host.Frame->SelectedParameter());
  EXPECT_TRUE(host.Frame->DeleteSelected());
  EXPECT_EQ(-1, Query->GetParameters().IndexOfName("Beta"));
  EXPECT_EQ(1, Query->GetParameters().GetCount());
  EXPECT_EQ((std::vector<std::string>{"A"}), Rows(*host.Frame));
}

TEST_F(ParamListFrameTest, RunModeFixesNamesAndRefusesAddAndDelete) {
  AddParameter("Count", ptNumberList).SetValues({"1"});
  THost host(Session->Context(), *Query);
  // The handler stays set throughout, so the change of ActionAdd between here and the end of the
  // test comes from the run mode.
  host.Frame->OnAddVariable = [] {};
  host.Frame->Reload(true);
  host.Frame->SetRunMode(true);
  ASSERT_TRUE(host.Frame->SelectParameter(Query->GetParameters().GetItem(0)));
  EXPECT_FALSE(host.Frame->ActionAdd->isEnabled());
  EXPECT_FALSE(host.Frame->ActionDelete->isEnabled());
  // Values may still be changed before a run, though variables may be neither added nor removed.
  EXPECT_TRUE(host.Frame->ActionEdit->isEnabled());
  // Noted inside the callback, because the dialog is gone once EditSelected has returned.
  bool nameReadOnly = false;
  WhenDialog([&](QDialog& modal) {
    auto* dialog = dynamic_cast<TParamDlg*>(&modal);
    ASSERT_NE(nullptr, dialog);
    nameReadOnly = dialog->EditName->isReadOnly();
    dialog->MemoList->setPlainText("4\n5");
    QTest::mouseClick(dialog->BtnSave, Qt::LeftButton);
  });
  EXPECT_TRUE(host.Frame->EditSelected());
  EXPECT_TRUE(nameReadOnly);
  // The row is refreshed from the variable; a Number List keeps the integer icon.
  QTreeWidgetItem* row = host.Frame->RzListParams->topLevelItem(0);
  // The third column shows the description, which has to follow the new items 4 and 5.
  EXPECT_EQ(Text(QString::fromStdString(Query->GetParameters().GetItem(0)->GetDescription())),
            Text(row->text(2)));
  EXPECT_EQ((std::vector<std::string>{"4", "5"}), Query->GetParameters().GetItem(0)->GetValues());
  EXPECT_EQ("Number List", Text(row->toolTip(1)));
  host.Frame->SetRunMode(false);
  EXPECT_TRUE(host.Frame->ActionAdd->isEnabled());
}

TEST_F(ParamListFrameTest, AVariableDragsAsItsTokenAndDropsOnlyUnderANewName) {
  AddParameter("Practice", ptText, "A");
  // Declared before the target's window, so it outlives the frame that works on it.
  TVexaQuery other;
  TQueryParameter& same = other.GetParameters().AddNew();
  // The same name as the dragged one in capitals, to show that the drop compares without regard to
  // case.
  same.SetParamName("PRACTICE");
  same.SetParamType(ptText);
  THost source(Session->Context(), *Query);
  THost target(Session->Context(), other);
  source.Frame->Reload(true);
  target.Frame->Reload(true);
  ASSERT_TRUE(source.Frame->SelectParameter(Query->GetParameters().GetItem(0)));
  QAbstractItemModel* model = source.Frame->RzListParams->model();
  // Asks the model for the data of row 0, as a drag would, without moving the mouse.
  std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0)}));
  ASSERT_NE(nullptr, data);
  // The text is the variable's token, its name between $V and $, so the drag can also be taken as
  // plain text.
  EXPECT_EQ("$VPractice$", Text(data->text()));
  // The data also leads back to the frame it came from, which a drop target needs to find the
  // variable.
  EXPECT_EQ(source.Frame, ParamListFrameOfDrag(data.get()));
  // A variable of that name in another case is there already.
  const std::size_t before = Messages().size();
  EXPECT_FALSE(target.Frame->DropParameter(*source.Frame->SelectedParameter()));
  ASSERT_EQ(before + 1, Messages().size());
  EXPECT_EQ("There is already a variable of this name", Messages().back());
  // The refused drop has added nothing; the count is still that of the variable made above.
  EXPECT_EQ(1, other.GetParameters().GetCount());
  // Under a new name the copy takes name, value and comparator.
  other.GetParameters().Delete(0);
  // The query was changed behind the frame's back, so the rows are read again before the next
  // drop.
  target.Frame->Reload(true);
  // The same call that was refused above now succeeds, the name being free.
  EXPECT_TRUE(target.Frame->DropParameter(*source.Frame->SelectedParameter()));
  ASSERT_EQ(1, other.GetParameters().GetCount());
  EXPECT_EQ("Practice", other.GetParameters().GetItem(0)->GetParamName());
  EXPECT_EQ("A", other.GetParameters().GetItem(0)->Value1Text());
  EXPECT_EQ((std::vector<std::string>{"Practice"}), Rows(*target.Frame));
  // A frame that has gone is no drag source.
  delete source.Frame;
  EXPECT_EQ(nullptr, ParamListFrameOfDrag(data.get()));
}

} // namespace
