#pragma once
// The error pane of the query designer: a failed statement's message above
// the SQL that was sent, with the caret's line and column, which can also be
// typed in to point at the place a database message names.

#include <QDockWidget>
#include <QWidget>
#include <string>

class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QSplitter;

// The message with every line break as CR LF (lone LFs included).
std::string UniformLineBreaks(const std::string& message);

class TSQLErrorFrame : public QWidget {
public:
  explicit TSQLErrorFrame(QWidget* parent = nullptr);

  void ShowError(const std::string& message, const std::string& sql);
  // The message as shown, its line breaks CR LF.
  const std::string& MessageText() const { return FMessage; }

  QLabel* Animation;
  QSplitter* Splitter;
  QPlainTextEdit* MessageMemo;
  QPlainTextEdit* SQLMemo;
  QSpinBox* LineEdit;
  QSpinBox* ColumnEdit;

private:
  void CaretMoved();
  void PositionChanged();

  std::string FMessage;
  bool FSynchronising = false;
};

class TSQLErrorForm : public QDockWidget {
public:
  explicit TSQLErrorForm(QWidget* parent = nullptr);
  void ShowError(const std::string& message, const std::string& sql) { Frame->ShowError(message, sql); }
  TSQLErrorFrame* Frame;
};
