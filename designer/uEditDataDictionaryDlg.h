#pragma once
// The data-dictionary editor: a relation's table category, description and
// field descriptions, stored in KSTABLES and KSFIELDS on Save. Cancel drops
// the edits: the relation is read again.

#include <QDialog>
#include <string>

#include "ui/uShellWindow.h"

class QComboBox;
class QPlainTextEdit;
class TTabFieldFrame;
class TVexaDBRelation;

class TEditDataDictionaryDlg : public QDialog {
public:
  TEditDataDictionaryDlg(TShellContext context, TVexaDBRelation& relation, QWidget* parent = nullptr);
  ~TEditDataDictionaryDlg() override;
  QComboBox* TableCatsCB;
  QPlainTextEdit* dxMemTabDesc;
  TTabFieldFrame* FieldFrame;
  // The relation's values are read (the job ended).
  bool Filled() const { return FFilled; }
  // Stores the edits (a job); the dialog closes with OK when it has ended.
  void Save();

private:
  TShellContext FContext;
  TShellWindow FShell;
  TVexaDBRelation& FRelation;
  bool FFilled = false;
};

// Shows the editor (modal): true when the relation was saved; otherwise it
// is read again, dropping the edits.
bool ExecuteEditDataDictionaryDlg(TShellContext context, TVexaDBRelation& relation,
                                  QWidget* parent = nullptr);
