#pragma once
// "Choose field": picks the field that replaces one missing from a
// statement's result.

#include <QDialog>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QLabel;
class QListWidget;

class TdlgChooseField : public QDialog {
public:
  TdlgChooseField(TShellContext context, const std::string& fieldName,
                  const std::vector<std::string>& fieldNames, QWidget* parent = nullptr);
  QLabel* lblField;
  QListWidget* lstFields;

private:
  TShellWindow FShell;
};

// result: the chosen field name; empty when none was chosen (Cancel, or an
// empty list). fieldNames: the result's fields in their order.
void ExecuteChooseFieldDlg(const TShellContext& context, QWidget* parent, const std::string& fieldName,
                           const std::vector<std::string>& fieldNames, std::string& result);
