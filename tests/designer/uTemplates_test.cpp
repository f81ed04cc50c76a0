// The template chooser and the category tree, driven with keys and the
// mouse: an empty list says how a template is made, nothing chosen is
// refused, a choice hands back the template's header; a node is under its
// own category and every category above it.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "designer/uFrameTreeCats.h"
#include "designer/uTemplates.h"
#include "engine/uQueryCats.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "tests/shell/ShellTestSupport.h"

// One prompter records the messages of both dialogs, so its entry count carries on through the
// test: one after the empty dialog refuses OK, and still one after the second accepts a choice.
TEST(Templates, NothingChosenIsRefusedAndAChoiceGivesTheTemplatesHeader) {
  TShellSession session;
  TRecordingPrompter& prompter = session.Prompter;
  {
    TdlgTemplates empty(session.Context(), {});
    empty.show();
    // An empty list says why it is empty and how a template is made.
    auto* none = empty.findChild<QLabel*>("lblNoTemplates");
    ASSERT_NE(nullptr, none);
    EXPECT_TRUE(none->isVisible());
    EXPECT_NE(-1, none->text().indexOf("Use this report as a template"));
    EXPECT_FALSE(empty.lbTemplates->isVisible());
    // OK with nothing selected must leave the dialog open, so both the message and the dialog's
    // visibility are checked.
    QTest::mouseClick(empty.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(1u, prompter.Entries.size());
    EXPECT_EQ("You haven't chosen a template", prompter.Entries[0].Message);
    EXPECT_TRUE(empty.isVisible());
  }
  TVexaQuery first, second;
  first.SetSQLName("Asthma template");
  second.SetSQLName("Diabetes template");
  second.SetAuthor("Dr Test Author");
  second.IsTemplate = true;
  // The dialog is given pointers to the two queries, which are declared before it and so outlive
  // it.
  TdlgTemplates dialog(session.Context(), {&first, &second});
  dialog.show();
  EXPECT_FALSE(dialog.findChild<QLabel*>("lblNoTemplates")->isVisible());
  QListWidget* list = dialog.lbTemplates;
  // Item views take mouse events on their viewport, and visualItemRect answers in viewport
  // coordinates. Row 1 is the second query, so a dialog that fell back to the first row would be
  // caught.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(QDialog::Accepted, dialog.result());
  ASSERT_NE(nullptr, dialog.Result);
  EXPECT_EQ("Diabetes template", dialog.Result->GetSQLName());
  EXPECT_EQ("Dr Test Author", dialog.Result->GetAuthor());
  EXPECT_EQ(1u, prompter.Entries.size());
}

// Category 3 sits in 2, which sits in 1, while 4 is a second root with nothing below it.
TEST(FrameTreeCats, NodesAreUnderTheirOwnAndEveryHigherCategory) {
  TShellSession session;
  auto categories = std::make_unique<TVexaQueryCatList>();
  TVexaQueryCat& top = categories->AddNew();
  top.CategoryID = 1;
  top.CategoryName = "Chronic disease";
  TVexaQueryCat& middle = top.GetSubCategories().AddNew();
  middle.CategoryID = 2;
  middle.ParentCategoryID = 1;
  middle.CategoryName = "Diabetes";
  TVexaQueryCat& leaf = middle.GetSubCategories().AddNew();
  leaf.CategoryID = 3;
  leaf.ParentCategoryID = 2;
  leaf.CategoryName = "Type 2";
  TVexaQueryCat& other = categories->AddNew();
  other.CategoryID = 4;
  other.CategoryName = "Prescribing";
  TFrameTreeCats frame;
  // Ownership of the list moves into the frame here, so the local pointer is empty from now on.
  frame.ShowCategories(std::move(categories));
  ASSERT_EQ(2, frame.Tree->topLevelItemCount());
  EXPECT_EQ(1, frame.SelectedCategory()->CategoryID);
  frame.SelectCategory(3);
  ASSERT_EQ(3, frame.SelectedCategory()->CategoryID);
  const QTreeWidgetItem* node = frame.Tree->currentItem();
  // Seen from the leaf, 3 is the node's own category, 2 its parent and 1 its root; 4 is on another
  // branch.
  for (int id : {3, 2, 1})
    EXPECT_TRUE(TFrameTreeCats::IsUnderCategory(node, id)) << id;
  EXPECT_FALSE(TFrameTreeCats::IsUnderCategory(node, 4));
  EXPECT_FALSE(TFrameTreeCats::IsUnderCategory(frame.Tree->topLevelItem(0), 4));
}
