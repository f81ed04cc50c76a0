#pragma once
// The Output page's editor of a data export: the statement to export, CSV or
// XML, the CSV formats, a statement and a text put before the rows, and a
// preview of the first rows. Every change goes straight into the output and
// is reported through OnModified; Populate writes the export file at once (a
// job of the session's work service) and shows the preview again.

#include <QWidget>
#include <functional>

#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class TQueryDatasetExport;

class TDataExportFrame : public QWidget {
public:
  explicit TDataExportFrame(TShellContext context, QWidget* parent = nullptr);

  QComboBox* CBStatement;
  QPushButton* BtnPopulate;
  QComboBox* cbExportType;
  QGroupBox* gpCSV;
  QComboBox* cbDateFormat;
  QComboBox* cbDateTimeFormat;
  QComboBox* cbNullString;
  QComboBox* cbIntegerFormat;
  QComboBox* cbFloatFormat;
  QComboBox* cbQuote;
  QComboBox* cbDelimiter;
  QCheckBox* ChkFieldNames;
  QGroupBox* gpSpecial;
  QComboBox* cbPrependStatement;
  QLineEdit* edtStringPrepend;
  QPlainTextEdit* memoPreview;

  std::function<void()> OnModified;
  // Shows the output's settings; nothing is changed or reported modified.
  void LoadOutput(TQueryDatasetExport* output);
  // Writes the export file and shows the rebuilt preview; done is told
  // whether it was written (on this frame's thread).
  void Populate(std::function<void(bool written)> done = nullptr);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The constructor's parts: the statement and type row, the CSV and special
  // format groups, and the controls' signals.
  void CreateStatementRow(QVBoxLayout* layout);
  void CreateOptionGroups();
  void ConnectControls();
  void Changed();
  void ShowGroups();
  TShellContext FContext;
  TQueryDatasetExport* FOutput = nullptr;
  bool FLoading = false;
};
