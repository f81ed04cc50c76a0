#pragma once
// A read-only tree of the query categories the current user may access, the
// top-level ones as roots with their sub-categories below them. The save
// dialog and the category and permission dialogs use it. The categories are
// read by a job of the session's work service; the tree fills when it ends.

#include <QWidget>
#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;
class TVexaQueryCat;
class TVexaQueryCatList;

class TFrameTreeCats : public QWidget {
public:
  explicit TFrameTreeCats(QWidget* parent = nullptr);
  ~TFrameTreeCats() override;

  // Reads the categories and fills the tree, the first node selected;
  // loaded is told on this window's thread once the tree is filled.
  void LoadCategories(std::function<void()> loaded = nullptr);
  // Fills the tree from a list read already (the frame takes it).
  void ShowCategories(std::unique_ptr<TVexaQueryCatList> categories);
  // Selects every node of the category in turn: the last match stays selected.
  void SelectCategory(int categoryID);
  // The selected node's category; null when none.
  TVexaQueryCat* SelectedCategory() const;
  // The node, or one of the nodes above it, holds the category.
  static bool IsUnderCategory(const QTreeWidgetItem* node, int categoryID);
  // The node's category in the frame's list (nodes keep the id); null when none.
  TVexaQueryCat* CategoryOf(const QTreeWidgetItem* node) const;
  bool Loaded() const { return FCategories != nullptr; }

  QTreeWidget* Tree;

private:
  void AddNode(QTreeWidgetItem* parent, TVexaQueryCat& category);
  std::unique_ptr<TVexaQueryCatList> FCategories;
};
