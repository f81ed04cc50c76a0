#pragma once
// The Edit page of the query designer: the statement grid (one row per
// statement of the query, read and written straight from the query's own
// statement list) and, below a splitter, the SQL editor of the current
// statement with the section and host-database combos and the completion,
// variable and date pop-ups. The frame also carries the drag and drop of
// statements between designers, the drops of variables into the SQL text,
// the grid's layout files and the bulk replace of the replace wizard.

#include <QWidget>
#include <string>

#include "designer/uSQLEditor.h"
#include <vector>

class QAction;
class QCalendarWidget;
class QComboBox;
class QListWidget;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;
class TDsStatements;
class TQueryParameter;
class TShellWindow;
struct TCompletionEntry;
class TSQLEditor;
class TStatement;
class TVexaQuery;
struct TSQLEditorStyle;

class TFrameStatements : public QWidget {
  Q_OBJECT

public:
  // The mime type of a drag of statements between designers.
  static constexpr const char* StatementsMimeType = "application/x-quorin-statements";

  // designer: the contract of the designer window that holds the frame.
  TFrameStatements(TShellWindow& designer, QWidget* parent = nullptr);
  ~TFrameStatements() override;

  // --- The query (not owned), set by the designer before the first Reload
  void SetQuery(TVexaQuery* query);
  TVexaQuery* Query() const { return FQuery; }

  // --- Current statement
  TStatement* CurrentStatement() const;
  int CurrentStatementIndex() const;
  // Makes the statement current (the query's statement-change event fires),
  // focuses its row and loads the editor.
  void SetCurrentStatement(int index);
  // The caret in the current statement's SQL as a 0-based byte offset of
  // the stored text (TStatement::GetSQL), and setting it.
  int CursorBytePosition() const;
  void SetCursorBytePosition(int bytePosition);

  // --- Run state: while a run is under way the grid and the editor are
  // read-only and every command of the frame is refused.
  void SetRunning(bool running);
  bool Running() const { return FRunning; }
  // The SQL editor is read-only for the current statement (its temporary
  // table exists), besides during a run.
  void SetEditorReadOnly(bool readOnly);

  // --- Parts
  TSQLEditor& Editor() const { return *FEditor; }
  QTableView& Grid() const { return *FGrid; }
  QComboBox& SectionCombo() const { return *FSectionCombo; }
  QComboBox& DatabaseCombo() const { return *FDatabaseCombo; }
  QSplitter& Splitter() const { return *FSplitter; }

  // --- Loading
  // Binds the grid to the query's statements and refreshes it, keeping the
  // current statement.
  void LoadStatements();
  // Loads the statements, focuses the current one, loads the editor and the
  // section list; the first time also restores the default layout.
  void Reload();
  // Puts the current statement's SQL into the editor, coloured.
  void LoadEditor();
  // Stores the editor's text as the current statement's SQL.
  void StoreEditorText();
  // Fills the "Database" combo and the "DB" column from the host databases;
  // the combo's panel shows only with more than one.
  void FillHostDataBases();

  // --- Grid rows and selection
  void FocusCurrentStatement();
  // The "PK" value of the focused row; -1 when none.
  int FocusedStatementIndex() const;
  // The statement indexes of the selected rows, ascending.
  std::vector<int> SelectedStatements() const;
  void SelectStatements(const std::vector<int>& indexes);
  void ClearSelectionList();

  // --- Statement commands (refused while running)
  // A new statement after the current one, made current; its index.
  int InsertStatement();
  // Deletes the selected statements; false (after "You must leave one
  // statement") when that would leave none.
  bool DeleteSelectedStatements();
  bool CanMoveUp() const;
  bool CanMoveDown() const;
  bool CanClone() const;
  void ActionUpExecute();
  void ActionDownExecute();
  void ActionCloneExecute();
  // Copies the given statements of another query behind the current one (a
  // drop from another designer); the last copy becomes current.
  void CopyStatementsFrom(TVexaQuery& source, const std::vector<int>& indexes);
  // The replace wizard's "Replace all" in the selected statements: what it did.
  struct TReplaced {
    // The occurrences replaced (0: none matched).
    int Count = 0;
    // The captions of the statements changed, in the grid's order.
    std::vector<std::string> Statements;
    explicit operator bool() const { return Count > 0; }
  };
  TReplaced ReplaceInSelected(const std::string& search, const std::string& replacement,
                              bool renameOutputFields);

  // --- Editor commands
  // Recolours the whole text with the case rule of the options (one undo
  // step) and stores it.
  void Beautify();
  // The clipboard's text in place of the selection, stored and recoloured.
  void Paste();
  // The colours and font of the options, to the editor.
  void ApplyEditorOptions(const TSQLEditorStyle& style);

  // --- Layouts of the grid (files in the user's configuration folder)
  void SaveLayout();
  void SaveNamedLayout(const std::string& name);
  // False, changing nothing, when the layout's file does not exist.
  bool LoadNamedLayout(const std::string& name);
  std::vector<std::string> ListLayouts() const;

signals:
  // The current statement changed (by the grid, a move, a clone or a drop).
  void CurrentStatementChanged();
  // The frame changed the query (statements, SQL, descriptions): the
  // outputs are to be regenerated.
  void Modified();
  // Ctrl+click on a parameter token in the editor.
  void EditParameter(TQueryParameter* parameter);
  // The editor's pop-up menu asked for the options dialog.
  void OptionsRequested();

public:
  // --- Pop-ups of the SQL editor (Ctrl+H, Ctrl+Q, Ctrl+D)
  // Asks for the completion list at the caret as a job of the session's work
  // service (it may read the host's dictionary); the list shows when the job
  // ends with entries. False when it cannot be asked now.
  bool ShowCompletionList();
  // A request for the completion list is under way.
  bool Completing() const { return FCompleting; }
  void ShowVariableList();
  void ShowDatePicker();
  QListWidget& CompletionList() const { return *FCompletionList; }
  QListWidget& VariableList() const { return *FVariableList; }
  QCalendarWidget& DatePicker() const { return *FDatePicker; }
  // The mime type of a drop of SQL text into the editor (a variable's token
  // or the SQL assistant's text).
  static constexpr const char* SQLTextMimeType = TSQLEditor::SQLTextMimeType;

  // "Enable drag": the grid drags rows instead of selecting them.
  QAction& EnableDragAction() const { return *FEnableDragAction; }
  // The layout files' folder (the user's configuration folder).
  static std::string LayoutFolder();
  // The selection list: the selected statements' indexes, ascending.
  const std::vector<int>& SelectionList() const { return FSelectionList; }
  // Applies the program's editor options (the options dialog) to the editor.
  void ApplyEditorOptions();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  friend class TDsStatements;
  // The constructor's parts: the statement grid and its commands, the SQL
  // editor with the section and database boxes, the splitter between them,
  // the editor's pop-ups, and the signals between editor and grid.
  void CreateGrid();
  void CreateGridCommands();
  QWidget* CreateEditorPane();
  void LayOut(QWidget* editorPane);
  void CreatePopups();
  void ConnectEditorAndGrid();
  // Refreshes the grid, selects the rows of the selection list and focuses
  // the current statement's row, without changing the current statement.
  void Reselect();
  // Copies of the statements (in order) behind the current one; the selection
  // list then holds the copies. The number of copies.
  int CopyStatements(const std::vector<const TStatement*>& sources);
  void SelectionChanged();
  // Enables the grid's statement commands (move up, move down, clone) by the selection.
  void UpdateGridCommands();
  // The statement index of a grid row (through the sort) and the reverse.
  int StatementOfRow(int row) const;
  int RowOfStatement(int index) const;
  void FillSections();
  void SectionChosen(const QString& tag);
  void DatabaseChosen(int item);
  void PlacePopup(QWidget& popup, int width, int height);
  void ShowCompletionItems(const std::vector<TCompletionEntry>& lines);
  void ChooseCompletion();
  void ChooseVariable();
  void DatePickerDone();
  void ShowEditorMenu(const QPoint& pos);
  void SaveLayoutTo(const std::string& path);
  void LoadLayoutFrom(const std::string& path);
  // A drop of statements onto the grid; true when taken.
  bool DropStatements(const QByteArray& payload);
  QByteArray StatementsPayload(const std::vector<int>& indexes) const;
  int Serial() const { return FSerial; }

  QSortFilterProxyModel* FSorted;
  QListWidget* FCompletionList;
  QListWidget* FVariableList;
  QCalendarWidget* FDatePicker;
  QAction* FEnableDragAction;
  QAction* FUpAction = nullptr;
  QAction* FDownAction = nullptr;
  QAction* FCloneAction = nullptr;
  std::vector<int> FSelectionList;
  int FSerial = 0;
  bool FLoaded = false;
  bool FDateCancelled = false;
  bool FCompleting = false;
  TShellWindow& FDesigner;
  TVexaQuery* FQuery = nullptr;
  TDsStatements* FDataSource = nullptr;
  QTableView* FGrid;
  TSQLEditor* FEditor;
  QComboBox* FSectionCombo;
  QComboBox* FDatabaseCombo;
  QWidget* FDatabasePanel;
  QSplitter* FSplitter;
  bool FLayoutLoaded = false;
  bool FReselecting = false;
  bool FRunning = false;
  bool FEditorReadOnly = false;
  bool FLoadingEditor = false;
};
