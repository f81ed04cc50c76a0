#pragma once
// What the designer window needs of its Edit page: the statements of the
// query with the current one's SQL in an editor. The pane stands between the
// window and the statements frame, so the window's run, save and close
// logic depends on these few operations only.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QSplitter;
class TShellWindow;
class TVexaQuery;

class TStatementsPane : public QWidget {
public:
  TStatementsPane(TShellWindow& designer, QWidget* parent = nullptr);
  ~TStatementsPane() override;

  void SetQuery(TVexaQuery* query);
  // Statements and editor loaded from the query, the current one focused.
  void Reload();
  int CurrentStatementIndex() const;
  void SetCurrentStatement(int index);
  // The editor's text into the current statement's SQL.
  void StoreEditorText();
  // While a run is under way nothing in the pane changes the query.
  void SetRunning(bool running);
  void SetEditorReadOnly(bool readOnly);
  bool EditorReadOnly() const;

  int InsertStatement();
  // False when that would leave no statement.
  bool DeleteSelectedStatements();
  bool CanMoveUp() const;
  bool CanMoveDown() const;
  void MoveUp();
  void MoveDown();
  void Beautify();
  void Paste();

  // The splitter between statements and editor, in percent of the height.
  int SplitterPercent() const;
  void SetSplitterPercent(int percent);

  QWidget* Editor() const;
  QWidget* Grid() const;

  // The user made another statement current.
  std::function<void()> OnCurrentStatementChanged;

private:
  void LoadEditor();
  TShellWindow& FDesigner;
  TVexaQuery* FQuery = nullptr;
  QSplitter* FSplitter;
  QListWidget* FList;
  QPlainTextEdit* FEditor;
  bool FLoading = false;
  bool FRunning = false;
  bool FReadOnly = false;
};
