#pragma once
// The program's user options and their dialog ("Quorin Options"): the SQL
// editor's colours, font and colour scheme, the toolbar style, the case rule
// of Beautify, the CSV export's delimiter and text qualifier, charts in
// workbooks, and the remote-reporting alerts at start.
//
// The options live for the program's run in one object (EditorOptions()),
// read from the user's settings file on first use; the dialog edits them,
// and every SQL editor follows them (TEditorOptions::Changed).

#include <QDialog>
#include <QObject>
#include <string>

#include "designer/uSQLEditor.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TQuorinParams;

// Colours are kept as the settings file stores them: blue * 65536 + green * 256 + red.
int ColourToInt(const QColor& colour);
QColor IntToColour(int value);

class TEditorOptions : public QObject {
  Q_OBJECT

public:
  enum TScheme { csDefault = 0, csClassic = 1, csUserDefined = 2 };

  // Section "EditorOptionsDlg" of the user's settings file.
  int BackgroundColor = 0xFFFFFF;
  std::string FontName = "Courier";
  int FontSize = 10;
  int FontColor = 0x000000;
  int ReservedFontColor = 0x800000;
  int VariablesFontColor = 0x0000FF;
  int StringsFontColor = 0x808000;
  int ColorScheme = csDefault;
  std::string CSVDelimiter = ",";
  std::string CSVStringQuote = "\"";
  int Beautify = 0;
  bool ExcelDrawCharts = true;
  // Section "RemoteReporting".
  bool ShowAlerts = true;
  // The options have been read.
  bool Loaded = false;

  // Reads every option (the current values are the defaults).
  void Load();
  // Writes every option.
  void Save() const;
  // The export options, into the session's settings.
  void ApplyToParams(TQuorinParams& params) const;
  // The colours of a scheme: the stored ones only under "User Defined".
  static TSQLEditorStyle SchemeStyle(int scheme, const TSQLEditorStyle& userDefined);
  // The editor's colours and font under the chosen scheme.
  TSQLEditorStyle EditorStyle() const;
  // The stored colours and font (the "User Defined" scheme).
  TSQLEditorStyle UserStyle() const;

  // The settings file's store.
  TKsIniFileStore IniStore;
  TEditorOptions();

signals:
  // The options changed (the dialog's OK): editors apply them again.
  void Changed();
};

// The program's options, read on first use.
TEditorOptions& EditorOptions();

class TEditorOptionsDlg : public QDialog {
  Q_OBJECT

public:
  TEditorOptionsDlg(TShellContext context, QWidget* parent = nullptr);

  // The controls from the options (after reading them again from the file).
  void LoadOptions();
  // The options from the controls, written to the file.
  void SaveOptions();
  // The current colours and font to an editor, its whole text coloured.
  void ApplyToRichEdit(TSQLEditor& edit) const;
  // The style the controls show (under their scheme).
  TSQLEditorStyle ControlsStyle() const;

  void accept() override;
  void reject() override;

  QTabWidget* PageControl;
  // "Editor Colours"
  QComboBox* cbBackground;
  QComboBox* cbFontColour;
  QComboBox* cbReserved;
  QComboBox* cbVariables;
  QComboBox* cbStrings;
  QFontComboBox* cbFont;
  QSpinBox* seFontSize;
  QComboBox* cbScheme;
  TSQLEditor* Preview;
  // "Editor Options"
  QComboBox* cbToolbarStyle;
  QComboBox* cbBeautify;
  // "Export Options"
  QRadioButton* rbTab;
  QRadioButton* rbSemicolon;
  QRadioButton* rbComma;
  QRadioButton* rbSpace;
  QRadioButton* rbOther;
  QLineEdit* edOther;
  QComboBox* cbStringQuotes;
  QCheckBox* cbDrawCharts;
  QLabel* lblChartNotice;
  // "Alerts"
  QCheckBox* cbShowAlerts;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

private:
  // The constructor's parts: the four pages and the buttons.
  QWidget* CreateColoursPage();
  QWidget* CreateEditorPage();
  QWidget* CreateExportPage();
  QWidget* CreateAlertsPage();
  QDialogButtonBox* CreateButtons();
  void ApplyScheme();
  void RefreshPreview();
  void SetColourCombo(QComboBox* combo, const QColor& colour);
  QColor ColourOfCombo(const QComboBox* combo) const;
  QComboBox* MakeColourCombo(const char* name);
  std::string DelimiterCode() const;

  TShellWindow FShell;
  bool FLoading = false;
};

// Shows the options dialog modally; true after OK.
bool ExecuteEditorOptionsDlg(TShellContext context, QWidget* parent = nullptr);
