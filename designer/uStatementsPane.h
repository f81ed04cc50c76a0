#pragma once
// What the designer window needs of its Edit page, over the statements frame
// (statement grid and SQL editor): the window's run, save and close logic
// depends on these few operations only, and while a run is under way the
// pane keeps the user from changing the statements.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class TFrameStatements;
class TShellWindow;
class TVexaQuery;

class TStatementsPane : public QWidget {
public:
  TStatementsPane(TShellWindow& designer, QWidget* parent = nullptr);
  ~TStatementsPane() override;

  void SetQuery(TVexaQuery* query);
  // Statements and editor loaded from the query, the current one focused.
  void Reload();
  // The host databases into the frame's "Database" choices.
  void FillHostDataBases();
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
  TFrameStatements& Frame() const { return *FFrame; }

  // The user made another statement current.
  std::function<void()> OnCurrentStatementChanged;
  // The frame changed the query.
  std::function<void()> OnModified;

private:
  TFrameStatements* FFrame;
  bool FRunning = false;
};
