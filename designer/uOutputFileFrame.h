#pragma once
// The designer's "Output Files" page: the files of a query's last run (the
// workbook, CSV and XML files of grid outputs, data-export files and the
// exported dataset), each with an icon by kind and by whether it exists.
// Rows open with the desktop's application for their type, are dragged out
// to other programs as copies, and are e-mailed through the e-mail dialog.

#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QAction;
class QMimeData;
class QToolBar;
class TVexaQuery;
class TOutputFileFrame;

// The list of files: a drag from it offers copies of the selected files.
class TOutputFileList : public QTreeWidget {
public:
  TOutputFileList(TOutputFileFrame& frame, QWidget* parent);

protected:
  void startDrag(Qt::DropActions supportedActions) override;

private:
  TOutputFileFrame& FFrame;
};

class TOutputFileFrame : public QWidget {
public:
  static constexpr const char* ExportedDatasetCaption = "Kestrin Exported Dataset File";

  explicit TOutputFileFrame(const TShellContext& context, QWidget* parent = nullptr);

  TVexaQuery* Query = nullptr;
  QToolBar* ToolBar;
  QAction* actOpenOutput;
  QAction* actEmail;
  TOutputFileList* lvFiles;

  // The image of a row: 0-2 workbook, CSV, XML file present, 3-5 missing; 6
  // the exported dataset present, 7 missing; -1 any other file.
  static int ImageIndexOf(const std::string& path, bool exists);

  // The query's output files as they are on this machine (a stored file is
  // fetched first): work for the session's worker where a store is in use.
  static std::vector<std::string> FetchFiles(TVexaQuery& query);
  // Lists the files fetched by FetchFiles; the first row is selected.
  void Load(const std::vector<std::string>& fetched);
  bool HasFiles() const { return FHasFiles; }
  int RowCount() const;
  // The file of a row: the result file for the exported dataset, else the
  // caption in the output folder.
  std::string RowFile(int row) const;
  int RowImage(int row) const;
  bool IsDatasetRow(int row) const;

  bool CanOpen() const;
  bool CanEmail() const;
  void UpdateActions();
  // Opens the selected row with the desktop's application (the workbook
  // through the query).
  void OpenOutput();
  // The selected rows' files through the e-mail dialog.
  void EmailOutput();

  // What a drag of the selected rows offers: their files, as copies.
  QMimeData* CreateDragData() const;
  // After a drag: the e-mail copies named after the query go.
  void RemoveMailCopies() const;

private:
  QTreeWidgetItem* Selected() const;
  std::string OutputFolderFile(const std::string& name) const;
  TShellContext FContext;
  bool FHasFiles = false;
};
