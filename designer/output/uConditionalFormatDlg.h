#pragma once
// "Conditional Formatting": edits the (at most three) conditional formats of
// an output object in place, in the manner of a spreadsheet's conditional
// formatting; each condition's look comes from "Format Cells".

#include <QDialog>
#include <functional>
#include <string>

#include "engine/outputs/uSSConditionalFormats.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The editor a value field's button opens (the output's cell label dialog in
// its formula form): true with the new formula. Set by the output designer;
// while unset the buttons are hidden and values are typed.
using TConditionFormulaEditor = std::function<bool(QWidget* parent, TVexaQuery* query, std::string& formula)>;
TConditionFormulaEditor& ConditionFormulaEditor();

// One condition's row of controls.
struct TConditionGroup {
  QGroupBox* Group = nullptr;
  QComboBox* cmbCell = nullptr;
  QComboBox* cmbComparator = nullptr;
  QLineEdit* edtFormula1 = nullptr;
  QToolButton* btnFormula1 = nullptr;
  QWidget* pnlFormula2 = nullptr;
  QLineEdit* edtFormula2 = nullptr;
  QToolButton* btnFormula2 = nullptr;
  QLabel* pnlPreview = nullptr;
  QPushButton* btnFormat = nullptr;
  int CellColour = 0xFFFFFF;
  TOutputFont Font;
  bool FormatSet = false;
};

class TDlgConditionalFormat : public QDialog {
public:
  TDlgConditionalFormat(const TShellContext& context, TksSSConditionalFormats& formats,
                        QWidget* parent = nullptr);
  ~TDlgConditionalFormat() override;

  TShellWindow& Shell() { return FShell; }
  TConditionGroup Groups[3];
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnDelete;
  QPushButton* btnAdd;

  // The number of conditions shown.
  int ShownCount() const;
  void AddClick();
  void DeleteClick();
  // Checks the conditions; writes them back and closes when they pass.
  void OKClick();
  void FormatClick(int group);

private:
  // The constructor's parts for each of the three conditions: its group's
  // controls, and their signals.
  void CreateConditionGroup(int g, const char* groupCaption, const char* formatCaption);
  void ConnectConditionGroup(int g);
  void FillGroup(int group, const TksSSConditionalFormat& format);
  void LayoutGroup(int group);
  void SizeForFormats();
  void DrawPreview(int group);
  bool Refuse(const std::string& message, QWidget* focus);

  TShellWindow FShell;
  TksSSConditionalFormats& FFormats;
};

// True when closed with OK (the list then holds the edited conditions). An
// empty list gets one default condition first.
bool ExecuteConditionalFormatDlg(QWidget* parent, const TShellContext& context,
                                 TksSSConditionalFormats& formats);
