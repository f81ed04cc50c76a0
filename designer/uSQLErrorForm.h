#pragma once
// The error pane of the query designer: a failed statement's message above
// the SQL that was sent, with the caret's line and column, which can also be
// typed in to point at the place a database message names.

#include <QDockWidget>
#include <QWidget>
#include <string>

#include "platform/db/ksDBTypes.h"

class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QSplitter;

// The message with every line break as CR LF (lone LFs included).
std::string UniformLineBreaks(const std::string& message);

class TSQLErrorFrame : public QWidget {
public:
  explicit TSQLErrorFrame(QWidget* parent = nullptr);

  // The failure's message beside the SQL that was sent; a known position
  // (from the engine, 1-based line and byte column of sql) is put into
  // "Line" and "Column" and selected in the SQL.
  void ShowError(const std::string& message, const std::string& sql, const TSQLPosition& position = {});
  // A run the user stopped: the notice in neutral words and an information
  // mark, beside the SQL that was running.
  void ShowCancelled(const std::string& notice, const std::string& sql);
  // The message as shown, its line breaks CR LF.
  const std::string& MessageText() const { return FMessage; }
  // Whether the pane shows a failure (else a notice).
  bool ShowsError() const { return FShowsError; }

  QLabel* Animation;
  QSplitter* Splitter;
  QPlainTextEdit* MessageMemo;
  QPlainTextEdit* SQLMemo;
  QSpinBox* LineEdit;
  QSpinBox* ColumnEdit;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void CaretMoved();
  void PositionChanged();

  void Show(const std::string& message, const std::string& sql, bool error);
  void FitPanes();

  std::string FMessage;
  bool FSynchronising = false;
  bool FShowsError = true;
};

class TSQLErrorForm : public QDockWidget {
public:
  explicit TSQLErrorForm(QWidget* parent = nullptr);
  void ShowError(const std::string& message, const std::string& sql, const TSQLPosition& position = {}) {
    Frame->ShowError(message, sql, position);
  }
  void ShowCancelled(const std::string& notice, const std::string& sql) { Frame->ShowCancelled(notice, sql); }
  TSQLErrorFrame* Frame;
};
