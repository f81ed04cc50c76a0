#pragma once
// "Autofilter parameters": the two corner objects of a grid output's auto
// filter.

#include <QDialog>
#include <string>
#include <vector>

#include "engine/outputs/uOutputGrid.h"
#include "ui/uShellWindow.h"

class QComboBox;
class QLabel;

class TdlgAutoFilter : public QDialog {
public:
  TdlgAutoFilter(const TShellContext& context, TOutputAutoFilter& autoFilter, QWidget* parent = nullptr);
  ~TdlgAutoFilter() override;

  TShellWindow& Shell() { return FShell; }
  QComboBox* cmbLeft;
  QComboBox* cmbRight;
  QLabel* labelRange;

  // Checks both ends; sets them on the filter and closes when both are chosen.
  void OKClick();

private:
  void UpdateRange();
  TOutputObject* Chosen(QComboBox* list) const;

  TShellWindow FShell;
  TOutputAutoFilter& FAutoFilter;
  // The objects the lists offer, by id, in list order.
  std::vector<int> FObjectIds;
};

// True when the filter's ends were set.
bool ExecuteAutoFilterDlg(QWidget* parent, const TShellContext& context, TOutputAutoFilter& autoFilter);
