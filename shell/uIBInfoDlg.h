#pragma once
// The database information dialog of a Firebird connection: a summary of
// the database's statistics, every statistics line, and the attached users.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/ksDBConnection.h"
#include "ui/uShellWindow.h"

class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;

class TIBInfoDlg : public QDialog {
public:
  TIBInfoDlg(TShellContext context, TDBConnection& database, QWidget* parent = nullptr);
  QTabWidget* Pages;
  QTableWidget* SummaryGrid;
  QPlainTextEdit* AllInfoMemo;
  QListWidget* UsersList;
  // Reads the database as a job of the session's work and fills the pages
  // when it ends (done when the dialog is shown).
  void FormShow();
  // The pages are filled; OnRead is told then.
  bool Read() const { return FRead; }
  std::function<void()> OnRead;
  // The summary's value for its caption; empty when there is none.
  std::string SummaryValue(const std::string& caption) const;

private:
  void Fill();
  TShellWindow FShell;
  TDBConnection& FDatabase;
  TDatabaseInfo FInfo;
  std::vector<std::string> FLines;
  bool FRead = false;
};

// "1,234,567 bytes": thousands separators, no decimals.
std::string BytesText(double value);

void ExecuteIBInfoDlg(TShellContext context, TDBConnection& database);
