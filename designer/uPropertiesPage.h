#pragma once
// The designer's Properties page: the query's author, last-edited date,
// version, flags and description, its GUID and the measured run time. Every
// edit goes straight to the query; a version can only grow, and a
// last-edited date never lies in the future.

#include <QWidget>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TKsDateEdit;
class TShellWindow;
class THTMLViewer;
class TVexaQuery;

class TPropertiesPage : public QWidget {
public:
  // designer: the contract of the designer window that holds the page.
  TPropertiesPage(TShellWindow& designer, QWidget* parent = nullptr);

  void SetQuery(TVexaQuery* query) { FQuery = query; }
  // Fills the page from the query (on entering the page and after runs).
  void LoadProperties();
  // The HTML editor on the description; on OK the query takes the new text.
  void EditDescription();
  // Shows the version as the query holds it.
  void ShowVersion();

  QLineEdit* EditAuthor;
  TKsDateEdit* DatePickEditDate;
  QLineEdit* EditVersion;
  QLineEdit* edtRunPeriod;
  QLabel* CaptionGUID;
  QCheckBox* chkCreateExportFile;
  QCheckBox* chkEmailBlocked;
  QCheckBox* chkClearWorksheets;
  QGroupBox* grpDescription;
  THTMLViewer* Viewer;
  QPushButton* btnEditDescription;
  QLabel* lblNewerVersion;

private:
  // The constructor's parts: the description group, and the controls' signals.
  void CreateDescriptionGroup();
  void ConnectControls();
  void VersionEdited(const QString& text);
  void DateChanged();
  TShellWindow& FDesigner;
  TVexaQuery* FQuery = nullptr;
  bool FLoading = false;
};
