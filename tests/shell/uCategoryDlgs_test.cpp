// The category dialogs on the demo setup, driven headless: deletes refused
// while a category holds reports or sub-categories, an empty leaf deleted,
// and the edit dialog's refusals (a name another category has, a category
// made its own parent, a parent asked for but not chosen).

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "engine/uQueryCats.h"
#include "hostdb/uKsQuery.h"
#include "shell/uCategoryDlgs.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"
#include "ui/uQtAdapt.h"

namespace {

// Gives each test a logged-in main window and three categories of known names. The tests compare
// the complete list of category names, so they rely on the demo setup having no others.
class CategoryDlgsTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; without this check the
    // session would be started on a setup that is not there.
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    Form = std::make_unique<TMainForm>(
        Session->Context(),
        ReadCommandLine({DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    ASSERT_TRUE(Initialise(*Form));
    // Parent > Child, and a category holding a report.
    Parent = Add("Parent", 0);
    // Needs the ID that saving "Parent" gave, so the parent is added first.
    Child = Add("Child", Parent);
    Holder = Add("Holder", 0);
    Session->DataModule
        ->NewQuery({"update KSSQLFILES set CATEGORYID = :C where SQLNAME = :N"},
                   {Variant(Holder), Variant("Diabetes register")})
        ->ExecSQL();
  }
  void TearDown() override {
    // The form was built on the session's context and so goes first. Resetting an empty pointer
    // does nothing, so this also works after a SetUp that stopped early.
    Form.reset();
    Session.reset();
  }
  // A parent of 0 puts the category at the top level. EXPECT is used because ASSERT cannot stand
  // in a function that returns a value.
  int Add(const char* name, int parent) {
    TVexaQueryCat category;
    category.ParentCategoryID = parent;
    category.SetNameAndImage(name, 0);
    EXPECT_TRUE(category.SaveToDB());
    return category.CategoryID;
  }
  // Searches all levels of the tree, as "Child" lies below "Parent". A failed ASSERT leaves this
  // function but not the test that called it.
  static void Select(QTreeWidget* tree, const char* name) {
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << name;
    tree->setCurrentItem(found.first());
  }
  // An empty string stands for no message, so a missing message shows as a failed comparison
  // instead of a read from an empty list.
  std::string LastMessage() const {
    return Session->Prompter.Entries.empty() ? "" : Session->Prompter.Entries.back().Message;
  }
  // Reads the stored names from the database, not from the tree. Ordering by CATEGORYID means a
  // renamed category keeps its place in the list.
  std::vector<std::string> Names() {
    auto query =
        Session->DataModule->NewQuery({"select CATEGORYNAME from KSSQLCATEGORIES order by CATEGORYID"}, {});
    query->Open();
    std::vector<std::string> names;
    for (; !query->Eof(); query->Next())
      names.push_back(Trim(VarToStr(query->GetDataset().FieldValue(0))));
    query->Close();
    return names;
  }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
  int Parent = 0, Child = 0, Holder = 0;
};

TEST_F(CategoryDlgsTest, ACategoryIsDeletedOnlyWhenItHoldsNeitherReportsNorSubCategories) {
  TQueryCatsDlg dialog(Session->Context());
  dialog.show();
  WaitForSessionWork();
  ASSERT_TRUE(dialog.Loaded());
  QTreeWidget* tree = dialog.FrameTreeCats1.Tree;
  QAction* remove = dialog.findChild<QAction*>("BtnDelete1");
  // Holder has a report but no sub-category and Parent a sub-category but no report, so each
  // refusal has a single cause.
  const struct {
    const char* Name;
    const char* Message;
  } refused[] = {{"Holder", "You cannot delete a category that contains queries"},
                 {"Parent", "You cannot delete a category that contains subcategories"}};
  for (const auto& test : refused) {
    SCOPED_TRACE(test.Name);
    Select(tree, test.Name);
    remove->trigger();
    WaitForSessionWork();
    EXPECT_EQ(test.Message, LastMessage());
  }
  Select(tree, "Child");
  // The answer is set before the trigger, since the question comes while the delete is being
  // handled.
  Session->Prompter.Answers = {mrYes};
  remove->trigger();
  WaitForSessionWork();
  EXPECT_EQ("Are you sure you wish to delete Child", LastMessage());
  EXPECT_TRUE(tree->findItems("Child", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
  EXPECT_EQ((std::vector<std::string>{"Parent", "Holder"}), Names());
  EXPECT_TRUE(dialog.Changed());
}

// The icon choices show their images, not their numbers; the edited
// category's icon is the one chosen.
TEST_F(CategoryDlgsTest, TheIconChoicesAreImages) {
  // The dialog gets a pointer to this category, so it is declared first and outlives the dialog.
  TVexaQueryCat parent;
  parent.LoadByName("Parent");
  TNewQueryCatsDlg dialog(Session->Context(), &parent);
  dialog.show();
  WaitForSessionWork();
  ASSERT_GT(dialog.CBIcon->count(), 1);
  for (int i = 0; i < dialog.CBIcon->count(); ++i) {
    EXPECT_TRUE(dialog.CBIcon->itemText(i).isEmpty()) << i;
    EXPECT_FALSE(dialog.CBIcon->itemIcon(i).isNull()) << i;
    EXPECT_EQ(i, dialog.CBIcon->itemData(i).toInt());
    EXPECT_EQ(QString("Icon %1").arg(i), dialog.CBIcon->itemData(i, Qt::ToolTipRole).toString());
  }
  // Holds because entry i carries the number i, as checked above. "Parent" was saved with image 0,
  // so the first entry is expected.
  EXPECT_EQ(parent.ImageIndex, dialog.CBIcon->currentIndex());
}

TEST_F(CategoryDlgsTest, TheEditorRefusesAnotherCategorysNameAndACycle) {
  TVexaQueryCat parent;
  parent.LoadByName("Parent");
  // Selected is the node chosen in the tree; ParentChecked says whether a parent is asked for. In
  // the first case the box is unticked, so the name alone causes the refusal.
  const struct {
    const char* Name;
    const char* Selected;
    bool ParentChecked;
    const char* Message;
  } cases[] = {
      // Categories are found by name: a rename to another's name is refused.
      {"Holder", "Holder", false, "A category of this name already exists"},
      // Neither the category itself nor one below it may become its parent.
      {"Parent 2", "Parent", true, "A category cannot be its own parent"},
      {"Parent 2", "Child", true, "A category cannot be its own parent"},
      {"", "Holder", false, "You cannot leave the name field blank"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Name) + " under " + test.Selected);
    // Two cases in a row expect the same message; without clearing, the second could pass on the
    // first one's.
    Session->Prompter.Entries.clear();
    TNewQueryCatsDlg dialog(Session->Context(), &parent);
    dialog.show();
    WaitForSessionWork();
    dialog.EditCategoryName->setText(test.Name);
    dialog.RzCheckBoxParentCat->setChecked(test.ParentChecked);
    Select(dialog.FrameTreeCats1.Tree, test.Selected);
    dialog.findChild<QPushButton*>("BtnSave")->click();
    WaitForSessionWork();
    EXPECT_EQ(test.Message, LastMessage());
    // A refusal leaves the dialog open, so the entry can be corrected.
    EXPECT_TRUE(dialog.isVisible());
  }
  // None of the refused edits reached the database.
  EXPECT_EQ((std::vector<std::string>{"Parent", "Child", "Holder"}), Names());
  // A new name is stored; the category keeps no parent when none is asked for.
  TNewQueryCatsDlg dialog(Session->Context(), &parent);
  dialog.show();
  WaitForSessionWork();
  dialog.EditCategoryName->setText("Renamed");
  dialog.RzCheckBoxParentCat->setChecked(false);
  dialog.findChild<QPushButton*>("BtnSave")->click();
  WaitForSessionWork();
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  // "Renamed" stands where "Parent" stood: the row kept its ID, so the category was changed and
  // not added anew.
  EXPECT_EQ((std::vector<std::string>{"Renamed", "Child", "Holder"}), Names());
}

} // namespace
