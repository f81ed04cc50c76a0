#pragma once
// The Output page's editor of a hit list: the host search it fills, the
// statement and its integer field that give the ids, the search's state, a
// new search, and Populate, which fills the search at once (a job of the
// session's work service).

#include <QWidget>
#include <functional>

#include "ui/uShellWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class TQueryOutputHitlist;
class TStatement;

class THitlistFrame : public QWidget {
public:
  explicit THitlistFrame(TShellContext context, QWidget* parent = nullptr);

  QComboBox* CBHitlistName;
  QComboBox* CBStatement;
  QComboBox* CBField;
  QLabel* LabelLastRun;
  QLabel* LabelNoOfHits;
  QPushButton* NewBtn;
  QPushButton* BtnPopulate;

  std::function<void()> OnModified;
  void LoadOutput(TQueryOutputHitlist* output);
  void NewSearch();
  void Populate(std::function<void()> done = nullptr);
  // The search's last run and hits from the host.
  void RefreshSearchState();

private:
  // The statement chosen, looked up in the output's query by the GUID the combo keeps.
  TStatement* ChosenStatement() const;
  void FillFields();
  void UpdateButton();
  void Changed();
  TShellContext FContext;
  TQueryOutputHitlist* FOutput = nullptr;
  bool FLoading = false;
};
