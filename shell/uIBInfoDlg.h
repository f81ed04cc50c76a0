#pragma once
// The database information dialog of a Firebird connection: a summary of
// the database's statistics, every statistics line, and the attached users.

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;
class TDBConnection;

class TIBInfoDlg : public QDialog {
public:
  explicit TIBInfoDlg(TDBConnection& database, QWidget* parent = nullptr);
  QTabWidget* Pages;
  QTableWidget* SummaryGrid;
  QPlainTextEdit* AllInfoMemo;
  QListWidget* UsersList;
  // Fills the summary page (done when the dialog is shown).
  void FormShow();
  // The summary's value for its caption; empty when there is none.
  std::string SummaryValue(const std::string& caption) const;

private:
  void PageChange(int index);
  TDBConnection& FDatabase;
};

// "1,234,567 bytes": thousands separators, no decimals.
std::string BytesText(double value);

void ExecuteIBInfoDlg(TDBConnection& database);
