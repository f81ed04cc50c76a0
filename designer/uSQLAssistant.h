#pragma once
// The SQL assistant: a small dockable window showing the description and the
// fields of the relation selected in the explorer's Database tree, from
// which qualified field names ("T.A, T.B") are dragged into any text editor.
// Its two frames (the description and the field list) serve the table viewer
// and the data-dictionary editor too; the field list opens the unique-values
// dialog. Reading a relation's description and fields is database work: it
// runs as a job of the session's work service and the frames fill when it ends.

#include <QDialog>
#include <QDockWidget>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class QLabel;
class QPlainTextEdit;
class QStandardItemModel;
class TRvnClientDM;
class TVexaDBRelation;

// A relation's description and fields as a job read them, for the frames.
struct TRelationInfo {
  std::string TableName;
  // The catalogue's name of the relation.
  std::string RelationName;
  std::string Description;
  // -1 when the relation has no table category.
  int CategoryImage = -1;
  struct TField {
    int ID = 0;
    std::string FieldName, FieldType, Description;
    bool Outfield = true;
  };
  std::vector<TField> Fields;
  // Reads them (on the worker): the field list is populated first.
  static TRelationInfo Read(TVexaDBRelation& relation);
};

class TTabDescriptionFrame : public QWidget {
public:
  explicit TTabDescriptionFrame(QWidget* parent = nullptr);
  QLabel* LabelTabName;
  QLabel* ImageTable;
  QPlainTextEdit* MemoTabDescription;
  // The session's client data module, whose images the categories show; none when null.
  TRvnClientDM* ClientDM = nullptr;
  // Null empties label and memo; a relation without a category leaves the icon.
  void ShowRelation(const TRelationInfo* info);
};

// The field grid: a drag carries the selected rows' "T.F" names, in the
// order they were selected, joined with ", ".
class TFieldGrid : public QTableView {
public:
  explicit TFieldGrid(QWidget* parent = nullptr);
  std::string TableName;
  std::string DragText() const;
  // Told each drag's text (the assistant keeps the last).
  std::function<void(const std::string&)> OnDragStarted;

protected:
  void startDrag(Qt::DropActions supportedActions) override;
};

class TTabFieldFrame : public QWidget {
public:
  TTabFieldFrame(TShellContext context, QWidget* parent = nullptr);
  TFieldGrid* cxGridFields;
  QStandardItemModel* Fields;
  // The relation whose fields are shown (not owned); null when none.
  TVexaDBRelation* Relation() const { return FRelation; }
  void ShowRelation(TVexaDBRelation* relation, const TRelationInfo* info);
  // The Description column may be edited (the data-dictionary editor).
  void SetDescriptionsEditable(bool editable);
  // The descriptions as edited, by field name.
  std::vector<std::pair<std::string, std::string>> EditedDescriptions() const;
  // "Show unique field values" on the current row.
  void ShowUniqueValues();

private:
  TShellContext FContext;
  TVexaDBRelation* FRelation = nullptr;
  bool FEditable = false;
};

class TSQLAssistantForm : public QDockWidget {
public:
  TSQLAssistantForm(TShellContext context, QWidget* parent = nullptr);
  ~TSQLAssistantForm() override;
  TTabDescriptionFrame* Description;
  TTabFieldFrame* FieldFrame;
  // With a relation: it is shown (read by a job); with none the display
  // stays. The relation is read only by the job, on the worker, as a job of
  // any window may be reading the dictionary anew; relationName is the
  // caller's copy of its catalogue name, known until the job ends (else the
  // job's reading gives it).
  void ShowRelation(TVexaDBRelation* relation, const std::string& relationName = {});
  TVexaDBRelation* ShownRelation() const { return FRelation; }
  const std::string& RelationName() const { return FRelationName; }
  // The text of the last drag from the field list.
  const std::string& DragText() const { return FDragText; }
  // Told when the relation's display is complete (after the job).
  std::function<void()> OnShown;

private:
  void Load();
  TShellContext FContext;
  TVexaDBRelation* FRelation = nullptr;
  std::string FRelationName;
  std::string FDragText;
  int FRequest = 0;
};

// The distinct values of one field of a relation, read by a job.
class TUniqueValuesDlg : public QDialog {
public:
  TUniqueValuesDlg(TShellContext context, const std::string& tableName, const std::string& fieldName,
                   TVexaDBRelation& relation, QWidget* parent = nullptr);
  ~TUniqueValuesDlg() override;
  QTableView* Grid;
  QStandardItemModel* Values;
  QLabel* Status;
  // The statement it runs on the relation's host.
  static std::string UniqueValuesSQL(TVexaDBRelation& relation, const std::string& fieldName);
  // The values are read (the job ended); error is its failure text.
  bool Loaded() const { return FLoaded; }
  const std::string& Error() const { return FError; }

private:
  TShellWindow FShell;
  bool FLoaded = false;
  std::string FError;
};

// Shows the dialog of the field's values (modal).
void ExecuteUniqueValuesDlg(TShellContext context, const std::string& tableName, const std::string& fieldName,
                            TVexaDBRelation& relation, QWidget* parent = nullptr);
