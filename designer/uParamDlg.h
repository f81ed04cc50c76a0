#pragma once
// The "Query Variable" dialog: edits one variable of a query, or one item of
// a fixed SQL help, with the fields and comparators of its type, values from
// SQL help pick lists and code look-ups, checks in a fixed order, and writes
// the variable back only when they pass.

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class TKsDateEdit;
class TKsRzComboBox;
class TKsRzEdit;
class TQueryParameter;
class TSQLHelp;
class TSQLHelpItemRefList;
class TSQLHelpList;
class TVexaQuery;
class THostDataBase;

// What the edited variable belongs to: a query, or the SQL help whose item it
// is; neither for a variable on its own.
struct TParamOwner {
  TVexaQuery* Query = nullptr;
  TSQLHelp* Help = nullptr;
};

// The code look-ups of the dialog's tool bar. ReadCodeDrug is a drug looked
// up through the System 6000 Read code browser (its drug mode), where that
// browser serves the drug look-ups.
enum class TCodeLookup { ReadCode, ICPC, ICD10, Drug, GenericDrug, Pathology, Immunisation, ReadCodeDrug };

// What a code browser gives back: the code, its term code (Read codes) and
// the text that describes it.
struct TCodePick {
  std::string Code;
  std::string TermCode;
  std::string Description;
};

// The code browsers: a look-up with a start code and term code gives the
// picks (several for a list of Read codes); false when nothing was picked.
// None is installed in this build: unset, a look-up says that its browser is
// not installed.
using TCodeBrowser =
    std::function<bool(TCodeLookup lookup, const std::string& code, const std::string& termCode, bool several,
                       std::vector<TCodePick>& picks)>;
// The calendar presets of a date variable, in the order the windows offer them.
const std::vector<const char*>& PresetNames();

TCodeBrowser& CodeBrowser();
// The name of the look-up's browser in messages ("Read code browser").
std::string CodeLookupName(TCodeLookup lookup);

// Tests SQL on a host in a read-only transaction that is rolled back, after
// the check of the right to alter metadata; raises on failure.
void TestSQLReadOnly(THostDataBase& host, const std::string& sql);

class TParamDlg : public QDialog {
public:
  TParamDlg(const TShellContext& context, TQueryParameter& parameter, TParamOwner owner, bool nameEditable,
            QWidget* parent = nullptr);
  ~TParamDlg() override;

  TShellWindow& Shell() { return FShell; }
  TQueryParameter& Parameter() { return FParameter; }
  // The types the type list offers, in order.
  std::vector<TParamType> OfferedTypes() const;
  TParamType CurrentType() const { return FCurrentType; }
  // The session's user may write SQL Statement variables here: always where
  // the name can be changed (designing), else only with the right to design.
  bool SQLStatementAllowed() const { return FSQLAllowed; }

  // Loads the controls from the variable.
  void LoadControls();
  // Chooses a type by its text and lays the panels out for it.
  void ChooseType(TParamType paramType);
  // The Save button: the checks in order; the first that fails shows its
  // message and puts the focus on its control. The SQL of an SQL Statement
  // is tested as a job; the dialog closes with Save when it passes.
  void Save();
  // Takes items chosen from an SQL help (see the SQL Help menu).
  void TakeHelpItems(const TSQLHelpItemRefList& items);
  // A code look-up of the tool bar.
  void LookUp(TCodeLookup lookup);
  // Chooses an entry of the calendar menu ("Today", "This week", ...).
  void ChooseCalendarPeriod(const std::string& presetName);
  // Builds the SQL Help menu again: the variable's helps are read as a job
  // (the menu says so meanwhile) and the menu fills when it ends. Opening
  // the menu the first time builds it.
  void BuildHelpMenu();
  bool HelpMenuBuilt() const { return FHelpMenuBuilt; }

  // --- Controls (object names as the design's)
  TKsRzEdit* EditName;
  QComboBox* CBType;
  TKsRzEdit* EditDescription;
  QComboBox* CBComparator;
  QWidget* PanelValue1;
  QLabel* LabelValue1;
  TKsRzEdit* EditValue1;
  QWidget* PanelValue2;
  QLabel* LabelValue2;
  TKsRzEdit* EditValue2;
  QWidget* PanelDate1;
  QLabel* LabelDate1;
  TKsDateEdit* DateEditValue1;
  QWidget* PanelDate2;
  QLabel* LabelDate2;
  TKsDateEdit* DateEditValue2;
  QWidget* PanelValueList;
  QLabel* LabelList;
  QPlainTextEdit* MemoList;
  QWidget* PanelPresets;
  QComboBox* CBPresets;
  QWidget* PanelField2;
  TKsRzEdit* EditField2;
  QWidget* pnlDB;
  QComboBox* cmbHostDB;
  QCheckBox* chkDoNotDelete;
  QCheckBox* chkPublished;
  QToolBar* ToolBar;
  QToolButton* BtnHelp;
  QMenu* HelpMenu;
  QToolButton* BtnRC;
  QToolButton* BtnCalendar;
  QMenu* CalendarMenu;
  QToolButton* btnICD10;
  QToolButton* btnDrug;
  QToolButton* btnICPC2;
  QToolButton* btnDrugG;
  QToolButton* btnPath;
  QToolButton* btnImms;
  QPushButton* BtnSave;
  QPushButton* BtnCancel;
  QPushButton* BtnHelpTopic;

private:
  // The constructor's parts: the look-up tool bar, the name/type/description
  // form, the value panels, the check boxes and buttons, the buttons' and the
  // controls' signals.
  void CreateToolBar(QVBoxLayout* layout);
  void CreateForm(QVBoxLayout* layout);
  void CreateValuePanels(QVBoxLayout* layout);
  void CreateChecksAndButtons(QVBoxLayout* layout);
  void ConnectButtons();
  void ConnectControls();
  QToolButton* AddLookUpButton(const char* name, const QString& text, const QString& hint,
                               TCodeLookup lookup);
  void FillTypeList();
  void TypeChanged();
  void FillComparators(const std::vector<const char*>& comparators, bool setOnParameter);
  void PresetChanged();
  void FillCalendarMenu(const std::vector<const char*>& presets);
  void DateChanged(int which);
  // Fails with the message, focusing the control; false.
  bool Fail(const std::string& message, QWidget* control);
  bool CheckValues(std::string& sqlToTest);
  bool CheckField2();
  void WriteParameter();
  void TakeCodePick(TCodeLookup lookup, const std::vector<TCodePick>& picks);
  void ShowLookUps();
  void FillHelpMenu(const std::shared_ptr<TSQLHelpList>& helps);
  THostDataBase* ChosenHost() const;

  TShellWindow FShell;
  TQueryParameter& FParameter;
  TParamOwner FOwner;
  bool FNameEditable;
  bool FHelpItem = false;
  // The SQL's test runs; Cancel pressed during it stops it.
  bool FTestingSQL = false;
  bool FTestStopped = false;
  std::shared_ptr<std::atomic<bool>> FTestStopFlag;
  bool FSQLAllowed = true;
  int FIndex = -1;
  TParamType FCurrentType = ptNone;
  int FLastValueEdit = 1;
  bool FHelpMenuBuilt = false;
  bool FLoading = false;
  std::vector<TParamType> FTypes;
  QMetaObject::Connection FFocusWatch;
};

// Opens the dialog for the variable; true when it was saved. A help item is
// edited as a fixed SQL help item. Without nameEditable the name and the two
// check boxes cannot be changed and the type list offers only the types that
// suit the variable's type.
bool ExecuteParamDlg(const TShellContext& context, TQueryParameter& parameter, TParamOwner owner,
                     bool nameEditable, QWidget* parent = nullptr);
