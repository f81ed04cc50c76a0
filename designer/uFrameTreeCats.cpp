/*
 * Fills a tree from a list of query categories and maps its nodes back to them. LoadCategories
 * reads into a separate list in a job and hands it to ShowCategories when the job ends, so the old
 * tree and list stay usable meanwhile. Nodes carry just an id, so finding a node's category goes
 * through the list the frame holds.
 */
#include "designer/uFrameTreeCats.h"

#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "engine/uQueryCats.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

TFrameTreeCats::TFrameTreeCats(QWidget* parent) : QWidget(parent) {
  setObjectName("FrameTreeCats");
  Tree = new QTreeWidget(this);
  Tree->setObjectName("TreeView1");
  Tree->setHeaderHidden(true);
  Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Tree);
}

TFrameTreeCats::~TFrameTreeCats() = default;

void TFrameTreeCats::LoadCategories(std::function<void()> loaded) {
  // Both lambdas share this slot: the job fills the list and the completion moves it out. A
  // unique_ptr captured directly could belong to one of them alone.
  auto categories =
      std::make_shared<std::unique_ptr<TVexaQueryCatList>>(std::make_unique<TVexaQueryCatList>());
  TShellWindow::Holding(*this).RunJob(
      "Loading query categories", [categories] { (*categories)->LoadFromDB(false); },
      [this, categories, loaded](const std::string&) {
        // A failure was reported by the list itself: the tree shows what was read.
        ShowCategories(std::move(*categories));
        if (loaded) loaded();
      });
}

void TFrameTreeCats::ShowCategories(std::unique_ptr<TVexaQueryCatList> categories) {
  Tree->clear();
  // The nodes are gone before this assignment destroys the previous list, so no old id is looked
  // up in the new one.
  FCategories = std::move(categories);
  for (int i = 0; i < FCategories->GetCount(); ++i) {
    TVexaQueryCat& category = *FCategories->GetItem(i);
    // Categories with a parent get their nodes from AddNode's descent through the sub-categories.
    if (category.ParentCategoryID == 0) AddNode(nullptr, category);
  }
  if (Tree->topLevelItemCount() > 0) Tree->setCurrentItem(Tree->topLevelItem(0));
}

void TFrameTreeCats::AddNode(QTreeWidgetItem* parent, TVexaQueryCat& category) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
  node->setText(0, QStr(category.CategoryName));
  node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  // A node keeps its category's id; the category is looked up in the list.
  node->setData(0, Qt::UserRole, category.CategoryID);
  TVexaQueryCatList& subCategories = category.GetSubCategories();
  for (int i = 0; i < subCategories.GetCount(); ++i)
    AddNode(node, *subCategories.GetItem(i));
}

TVexaQueryCat* TFrameTreeCats::CategoryOf(const QTreeWidgetItem* node) const {
  return node && FCategories ? FCategories->FindByID(node->data(0, Qt::UserRole).toInt()) : nullptr;
}

void TFrameTreeCats::SelectCategory(int categoryID) {
  // Without a match the selection stays as it was.
  for (QTreeWidgetItemIterator it(Tree); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == categoryID) Tree->setCurrentItem(*it);
}

TVexaQueryCat* TFrameTreeCats::SelectedCategory() const {
  const QList<QTreeWidgetItem*> selected = Tree->selectedItems();
  return selected.isEmpty() ? nullptr : CategoryOf(selected.first());
}

bool TFrameTreeCats::IsUnderCategory(const QTreeWidgetItem* node, int categoryID) {
  // With 7 below 3 below 1, node 7 is under 7, 3 and 1, but node 3 is not under 7.
  for (; node; node = node->parent())
    if (node->data(0, Qt::UserRole).toInt() == categoryID) return true;
  return false;
}
