#pragma once
// The query category dialogs: "Query Categories" lists the category tree and
// adds, edits and deletes categories; "Add Query Category" ("Edit query
// category" when editing) sets one category's name, icon and parent.
// Categories are found by name, so no two may share one. Every reading and
// writing of the categories runs as a job of the session's work service.

#include <QDialog>
#include <memory>
#include <string>

#include "hostdb/ksErrorSink.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class TRvnClientDM;
class TVexaQueryCat;
class TVexaQueryCatList;

// The category dialogs' tree: every category the user may access, top-level ones
// with their sub-categories below them. Each node carries its category's id.
class TCategoryTree {
public:
  explicit TCategoryTree(QTreeWidget* tree);
  ~TCategoryTree();
  QTreeWidget* Tree;
  // The session's client data module, whose images the categories show; none when null.
  TRvnClientDM* ClientDM = nullptr;
  std::unique_ptr<TVexaQueryCatList> Categories;
  // Fills the tree from the list (read on the worker with ReadAll).
  void Show(std::unique_ptr<TVexaQueryCatList> categories);
  static std::unique_ptr<TVexaQueryCatList> ReadAll();
  TVexaQueryCat* Selected() const;
  TVexaQueryCat* Find(int categoryID) const;
};

class TNewQueryCatsDlg : public QDialog {
public:
  // category: the category to edit; null adds a new one.
  TNewQueryCatsDlg(TShellContext context, const TVexaQueryCat* category, QWidget* parent = nullptr);
  ~TNewQueryCatsDlg() override;
  QLineEdit* EditCategoryName;
  QComboBox* CBIcon;
  QCheckBox* RzCheckBoxParentCat;
  TCategoryTree FrameTreeCats1;
  // The checks, then the store as a job; the dialog closes with OK after it.
  void Save();
  bool Loaded() const { return FLoaded; }

private:
  bool Check(bool ok, const std::string& message, QWidget* focus, TMsgDlgType type = TMsgDlgType::mtWarning);
  TShellContext FContext;
  TShellWindow FShell;
  int FCategoryID = 0;
  std::string FOriginalName;
  bool FEditing = false;
  bool FLoaded = false;
};

class TQueryCatsDlg : public QDialog {
public:
  TQueryCatsDlg(TShellContext context, QWidget* parent = nullptr);
  ~TQueryCatsDlg() override;
  TCategoryTree FrameTreeCats1;
  bool Changed() const { return FChanged; }
  void Reload();
  void NewCategory();
  void OpenCategory();
  void DeleteCategory();
  bool Loaded() const { return FLoaded; }

private:
  TShellContext FContext;
  TShellWindow FShell;
  bool FChanged = false;
  bool FLoaded = false;
};

// The list dialog (modal): true when anything changed.
bool ExecuteQueryCatsDlg(TShellContext context, QWidget* parent = nullptr);
