#pragma once
// "Choose field": picks the field that replaces one missing from a
// statement's result.

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QListWidget;

class TdlgChooseField : public QDialog {
public:
  TdlgChooseField(const std::string& fieldName, const std::vector<std::string>& fieldNames,
                  QWidget* parent = nullptr);
  QLabel* lblField;
  QListWidget* lstFields;
};

// result: the chosen field name; empty when none was chosen (Cancel, or an
// empty list). fieldNames: the result's fields in their order.
void ExecuteChooseFieldDlg(QWidget* parent, const std::string& fieldName,
                           const std::vector<std::string>& fieldNames, std::string& result);
