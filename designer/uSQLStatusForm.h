#pragma once
// The status pane of the query designer: during a run its progress frame
// (with "Stop"), otherwise its pages: "Variables" (the query's variable list,
// placed in VariablesPage), "Statement Description" (the current statement's
// description, editable) and "Plan" (the engine's plan of the statement last
// run or prepared, shown for Firebird hosts only).

#include <QDockWidget>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class TParamListFrame;
class TProgressFrame;
class TVexaQuery;

class TStatementDescFrame : public QWidget {
public:
  explicit TStatementDescFrame(QWidget* parent = nullptr);
  // The query whose current statement is shown (not owned).
  TVexaQuery* Query = nullptr;
  // Shows the current statement's name and description.
  void Load();

  QLabel* DescLabel;
  QPlainTextEdit* DescMemo;

private:
  bool FLoading = false;
};

class TSQLStatusForm : public QDockWidget {
public:
  explicit TSQLStatusForm(QWidget* parent = nullptr);

  // The designer's query (not owned) and its name for the caption.
  void SetQuery(TVexaQuery* query);
  // Progress mode: the progress frame in place of the pages, its "Stop"
  // wired to stop.
  void SetProgressMode(bool on, std::function<void()> stop = nullptr);
  bool ProgressMode() const;
  // Caption from the query's name; the "Plan" page only for a Firebird primary host.
  void Prepare(bool firebirdHost);
  void SetPlan(const std::string& plan);

  TProgressFrame* Progress;
  QTabWidget* Pages;
  // The query's variables, listed on the first page.
  QWidget* VariablesPage;
  TParamListFrame* ParamList;
  TStatementDescFrame* DescFrame;
  QPlainTextEdit* memoPlan;

  static constexpr int VariablesIndex = 0;
  static constexpr int DescriptionIndex = 1;
  static constexpr int PlanIndex = 2;

private:
  TVexaQuery* FQuery = nullptr;
};
