#pragma once
// The save dialog of a query: its name and category. Typing is limited to
// letters, digits, blank, "-", "." and "_"; since text can also be pasted,
// Save checks the whole name, as it becomes the name of the query's files.

#include <QDialog>
#include <cstddef>
#include <string>

#include "ui/uShellWindow.h"

class IPrompter;
class QLineEdit;
class QPushButton;
class TFrameTreeCats;
class TVexaQuery;

// The longest name of a query, in bytes: the name with ".xlsx" after it names
// the query's workbook, and a file name holds 255 bytes (as many characters
// as the catalogue's name column holds).
inline constexpr std::size_t MaxQueryNameBytes = 250;

// The message for a name that cannot be a query's name (characters a file
// name cannot hold, or longer than MaxQueryNameBytes); empty when it can.
std::string QueryNameProblem(const std::string& name);

class TQuerySaveDlg : public QDialog {
public:
  TQuerySaveDlg(TShellContext context, TVexaQuery& query, QWidget* parent = nullptr);

  QLineEdit* edName;
  TFrameTreeCats* FrameTreeCats1;
  QPushButton* btnSave;
  // Checks the entries in order; when they pass the query takes the name
  // and category and the dialog closes with OK.
  void btnSaveClick();
  // The name check runs as a job: true while it runs.
  bool Checking() const { return FChecking; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Refuse(const std::string& message, QWidget* focus);
  void Accept(const std::string& name, int categoryID);

  TShellWindow FShell;
  IPrompter& FPrompter;
  TVexaQuery& FQuery;
  bool FChecking = false;
};

// True when the query's name and category were set.
bool ExecuteQuerySaveDlg(const TShellContext& context, TVexaQuery& query, QWidget* parent = nullptr);
