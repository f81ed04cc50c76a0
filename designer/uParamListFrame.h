#pragma once
// The variable list frame: a report-style list of a query's variables (or of
// the fixed items of an SQL help) with their type icons, values and published
// marks, to add, edit, delete and sort them. A variable dragged out of the
// list carries its token as plain text (so any SQL editor takes it) and, for
// another variable list, the variable itself.

#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

class QAction;
class QMenu;
class TQueryParameter;
class TSQLHelp;
class TVexaQuery;

// The items of a list of the engine (variables, helps, help items) as
// pointers, in order.
template <class TList> auto Pointers(TList& list) {
  std::vector<std::remove_reference_t<decltype(*list.GetItem(0))>*> items;
  items.reserve(static_cast<std::size_t>(list.GetCount()));
  for (int i = 0; i < list.GetCount(); ++i)
    items.push_back(list.GetItem(i));
  return items;
}

// The pictures of the variable lists and the help trees: 0 variable, 1 date,
// 2 integer, 3 float, 4 text, 5 SQL statement, 6 published.
QIcon ParamListImage(int index);
// The picture of a variable's "Type" column by its type.
int ParamTypeImageIndex(int paramType);

// The mime type of a variable dragged from one variable list to another.
inline constexpr const char* ParamListMimeType = "application/x-quorin-variable";

class TParamListView : public QTreeWidget {
public:
  explicit TParamListView(QWidget* parent);

protected:
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  QStringList mimeTypes() const override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
};

class TParamListFrame : public QWidget {
public:
  explicit TParamListFrame(QWidget* parent = nullptr);
  ~TParamListFrame() override;
  TParamListFrame(const TParamListFrame&) = delete;
  TParamListFrame& operator=(const TParamListFrame&) = delete;

  // The owner window and the query whose variables are listed (none for
  // none); the list is emptied until the next Reload.
  void Attach(QWidget* owner, TVexaQuery* query);
  // Lists the fixed items of a help instead of a query's variables.
  void AttachHelp(QWidget* owner, TSQLHelp* help);
  QWidget* Owner() const { return FOwner; }
  TVexaQuery* Query() const { return FQuery; }
  TSQLHelp* Help() const { return FHelp; }

  // Sorts the variables by name and lists the published ones, or all of
  // them with showAll; the changed flag is cleared.
  void Reload(bool showAll);
  void AddRow(TQueryParameter& parameter);
  // Selects the row of the variable; false when it has none.
  bool SelectParameter(const TQueryParameter* parameter);
  // The selected variable's index in its list; -1 when no row is selected.
  int SelectedIndex() const;
  TQueryParameter* SelectedParameter() const;
  // Opens the variable dialog for the selected variable (not a system
  // variable); true when it was saved.
  bool EditSelected();
  // Deletes the selected variable (not a system variable), no question asked.
  bool DeleteSelected();
  // Takes a copy of a variable of another list; refused with a message when
  // a variable of that name is listed already.
  bool DropParameter(const TQueryParameter& source);

  // The list sets values before a run: Add and Delete are disabled and
  // names cannot be changed.
  bool GetRunMode() const { return FRunMode; }
  void SetRunMode(bool value);
  bool GetShowAll() const { return FShowAll; }
  // The frame's number, unique in the process (a drag names its frame by it).
  qulonglong Serial() const { return FSerial; }
  // A variable was edited, deleted or dropped since the last Reload.
  bool GetChanged() const { return FChanged; }
  int RowCount() const;
  // The variable of the row, looked up by the name the row shows; none when
  // the list no longer holds a variable of that name.
  TQueryParameter* ParameterOf(const QTreeWidgetItem* row) const;

  // The owner's New Variable command ("Add Variable"); unset, Add is disabled.
  std::function<void()> OnAddVariable;
  // Told after each change of the listed variables.
  std::function<void()> OnChange;

  TParamListView* RzListParams;
  QMenu* PopupMenu;
  QAction* ActionAdd;
  QAction* ActionEdit;
  QAction* ActionDelete;
  QAction* ActionSort;

private:
  friend class TParamListView;
  void RefreshRow(QTreeWidgetItem* row);
  // The row of the variable (by its name); none when it is not listed.
  QTreeWidgetItem* RowOf(const TQueryParameter* parameter) const;
  QTreeWidgetItem* RowOfName(const std::string& name) const;
  void UpdateActions();
  void Changed();
  bool IsSystem(const TQueryParameter* parameter) const;

  QWidget* FOwner = nullptr;
  TVexaQuery* FQuery = nullptr;
  TSQLHelp* FHelp = nullptr;
  bool FRunMode = false;
  bool FShowAll = true;
  qulonglong FSerial;
  bool FChanged = false;
};

// The frame whose list started the drag in progress within this program; null when none.
TParamListFrame* ParamListFrameOfDrag(const QMimeData* data);
