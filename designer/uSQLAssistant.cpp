/*
 * Shows a relation's description and fields, lets fields be dragged out as text and lists the
 * distinct values of a field. TSQLAssistantForm::ShowRelation starts a job in which
 * TRelationInfo::Read copies what the window needs into plain values; the completion fills the
 * description frame and the field frame from that copy. The field frame keeps the relation pointer
 * too, for the dialog that queries a field's values in a job of its own. Relations are not owned
 * here and must stay alive while such a job runs or the frame refers to them. The field columns
 * are addressed by fixed numbers throughout, with the name in 1 and the description in 3.
 */
#include "designer/uSQLAssistant.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksVariants.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTableCats.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

// Collects everything in one pass, so the widgets can be filled later without going back to the
// relation or its field list.
TRelationInfo TRelationInfo::Read(TVexaDBRelation& relation) {
  TRelationInfo info;
  info.TableName = relation.TableName;
  info.RelationName = relation.GetRelationName();
  info.Description = relation.GetDescription();
  // The category picture is optional: without a data module or a matching category, CategoryImage
  // keeps its default.
  if (TDataModuleSQL* dataModule = DataModuleSQL)
    if (TTableCat* category = dataModule->GetTableCategories().FindForRelation(relation))
      info.CategoryImage = category->ImageIndex;
  // Must run before the rows of the field list are read below.
  relation.PopulateFields();
  TClientDataSet& list = relation.GetFieldList();
  // Column positions are looked up once by name and reused for each row.
  const int id = list.FieldIndex("ID"), name = list.FieldIndex("FieldName"),
            type = list.FieldIndex("FieldType"), description = list.FieldIndex("Description"),
            outfield = list.FieldIndex("Outfield");
  for (int row = 0; row < list.RecordCount(); ++row) {
    TField field;
    const Variant& idValue = list.ValueAt(row, id);
    // A field without an ID gets its row number counted from 0, so the third field gets 2.
    field.ID = idValue.IsNull() || idValue.IsEmpty() ? row : static_cast<int>(idValue.AsInteger());
    field.FieldName = VarToStr(list.ValueAt(row, name));
    field.FieldType = VarToStr(list.ValueAt(row, type));
    field.Description = VarToStr(list.ValueAt(row, description));
    const Variant& out = list.ValueAt(row, outfield);
    // A missing mark counts as an output field; only an explicit false makes the field an input
    // parameter.
    field.Outfield = out.IsNull() || out.IsEmpty() || out.AsBoolean();
    info.Fields.push_back(std::move(field));
  }
  return info;
}

// --- Description frame

TTabDescriptionFrame::TTabDescriptionFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("TabDescriptionFrame");
  LabelTabName = new QLabel("Table Description", this);
  LabelTabName->setObjectName("LabelTabName");
  // font() returns a copy, so the bold version has to be set back on the label.
  QFont bold = LabelTabName->font();
  bold.setBold(true);
  LabelTabName->setFont(bold);
  ImageTable = new QLabel(this);
  ImageTable->setObjectName("ImageTable");
  MemoTabDescription = new QPlainTextEdit(this);
  MemoTabDescription->setObjectName("MemoTabDescription");
  MemoTabDescription->setReadOnly(true);
  auto* top = new QHBoxLayout;
  top->addWidget(ImageTable);
  top->addWidget(LabelTabName, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(MemoTabDescription);
}

void TTabDescriptionFrame::ShowRelation(const TRelationInfo* info) {
  // Without a relation both texts are emptied.
  if (!info) {
    LabelTabName->clear();
    MemoTabDescription->clear();
    return;
  }
  LabelTabName->setText(QStr(info->TableName));
  MemoTabDescription->setPlainText(QStr(info->Description));
  if (info->CategoryImage >= 0 && ClientDM) {
    ImageTable->clear();
    ImageTable->setPixmap(ClientDM->ImageTableCats(info->CategoryImage).pixmap(16, 16));
  }
}

// --- Field grid and frame

TFieldGrid::TFieldGrid(QWidget* parent) : QTableView(parent) {
  // Whole rows are selected, so a field can be picked by clicking in any of its columns, and
  // several can be dragged together.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  // The grid gives out drags but takes no drops.
  setDragDropMode(QAbstractItemView::DragOnly);
  verticalHeader()->hide();
  horizontalHeader()->setStretchLastSection(false);
}

std::string TFieldGrid::DragText() const {
  // Without a table name there is nothing to put before the fields, and startDrag treats the empty
  // text as no drag.
  if (TableName.empty() || !selectionModel()) return "";
  std::string text;
  // The selection's ranges in the order the user made them.
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) {
      if (!text.empty()) text += ", ";
      // Column 1 holds the field name. Selecting ID and City of the table Orders gives "Orders.ID,
      // Orders.City". The text is taken row by row, so a field is not repeated for each selected
      // cell.
      text += TableName + "." + StdStr(model()->index(row, 1).data().toString());
    }
  return text;
}

// Replaces the view's own drag, which would carry the item data, with plain text that a text
// editor can take.
void TFieldGrid::startDrag(Qt::DropActions) {
  const std::string text = DragText();
  if (text.empty()) return;
  // Must be called before exec, which returns only after the drop: whoever handles the drop can
  // then already know the text.
  if (OnDragStarted) OnDragStarted(text);
  auto* mime = new QMimeData;
  mime->setText(QStr(text));
  // The drag object must be on the heap, as Qt deletes it when the drag is over; it also takes
  // over the mime data.
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->exec(Qt::CopyAction);
}

TTabFieldFrame::TTabFieldFrame(TShellContext context, QWidget* parent) : QWidget(parent), FContext(context) {
  setObjectName("TabFieldFrame");
  // The order of the five columns is fixed: the drag text, the edited descriptions and the unique
  // values all reach into them by number.
  Fields = new QStandardItemModel(0, 5, this);
  Fields->setHorizontalHeaderLabels({"ID", "FieldName", "FieldType", "Description", "Output"});
  cxGridFields = new TFieldGrid(this);
  cxGridFields->setObjectName("cxGridFields");
  cxGridFields->setModel(Fields);
  cxGridFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxGridFields->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  cxGridFields->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* unique = new QAction("Show unique field values", cxGridFields);
  unique->setObjectName("ShowUniqueValues");
  connect(unique, &QAction::triggered, this, [this] { ShowUniqueValues(); });
  cxGridFields->addAction(unique);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(cxGridFields);
}

void TTabFieldFrame::SetDescriptionsEditable(bool editable) {
  // The edit triggers change at once, but the flag that makes a description editable is set while
  // ShowRelation builds the rows. Call this before ShowRelation.
  FEditable = editable;
  cxGridFields->setEditTriggers(editable ? QAbstractItemView::AllEditTriggers
                                         : QAbstractItemView::NoEditTriggers);
}

void TTabFieldFrame::ShowRelation(TVexaDBRelation* relation, const TRelationInfo* info) {
  // The pointer is kept for ShowUniqueValues, even when there is no info to display.
  FRelation = relation;
  if (!info) return;
  cxGridFields->TableName = info->TableName;
  // Removing the rows keeps the column captions and the header's settings, which clearing the
  // model would lose.
  Fields->removeRows(0, Fields->rowCount());
  const QBrush parameter = palette().brush(QPalette::AlternateBase);
  for (const TRelationInfo::TField& field : info->Fields) {
    QList<QStandardItem*> row;
    auto* id = new QStandardItem;
    // Stored as a number rather than text, so the model holds an integer ID.
    id->setData(field.ID, Qt::DisplayRole);
    row << id << new QStandardItem(QStr(field.FieldName)) << new QStandardItem(QStr(field.FieldType))
        << new QStandardItem(QStr(field.Description)) << new QStandardItem;
    row[4]->setCheckable(true);
    row[4]->setCheckState(field.Outfield ? Qt::Checked : Qt::Unchecked);
    for (int column = 0; column < row.size(); ++column) {
      // These flags replace those set by setCheckable: the Output mark still shows, but the user
      // cannot change it. Only the description can become editable, and only after
      // SetDescriptionsEditable(true).
      Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
      if (column == 3 && FEditable) flags |= Qt::ItemIsEditable;
      row[column]->setFlags(flags);
      // Input parameters of stored procedures stand out from the output fields.
      if (!field.Outfield) row[column]->setBackground(parameter);
    }
    row[1]->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    Fields->appendRow(row);
  }
  cxGridFields->resizeColumnsToContents();
  cxGridFields->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
}

std::vector<std::pair<std::string, std::string>> TTabFieldFrame::EditedDescriptions() const {
  std::vector<std::pair<std::string, std::string>> result;
  // Returns a pair of field name and description for each row, changed or not, in the order of the
  // grid; the caller has to find out what differs.
  for (int row = 0; row < Fields->rowCount(); ++row)
    result.emplace_back(StdStr(Fields->item(row, 1)->text()), StdStr(Fields->item(row, 3)->text()));
  return result;
}

void TTabFieldFrame::ShowUniqueValues() {
  // The current cell decides, not the selection: with several rows selected, the values of one
  // field are shown.
  const QModelIndex current = cxGridFields->currentIndex();
  if (!FRelation || !current.isValid()) return;
  // The table's name as the reading of the fields copied it.
  ExecuteUniqueValuesDlg(FContext, cxGridFields->TableName, StdStr(Fields->item(current.row(), 1)->text()),
                         *FRelation, window());
}

// --- Assistant window

TSQLAssistantForm::TSQLAssistantForm(TShellContext context, QWidget* parent)
    : QDockWidget("SQL Assistant", parent), FContext(context) {
  setObjectName("SQLAssistantForm");
  FContext.DataModule.Log("Creating SQL Assistant form", lmGeneral, llTrace);
  setAllowedAreas(Qt::BottomDockWidgetArea);
  auto* body = new QWidget(this);
  Description = new TTabDescriptionFrame(body);
  // The frame gets its source of pictures here, after construction; until then it shows none.
  Description->ClientDM = FContext.ClientDM;
  FieldFrame = new TTabFieldFrame(context, body);
  // Remembers the text of the latest drag, set before the drag itself begins.
  FieldFrame->cxGridFields->OnDragStarted = [this](const std::string& text) { FDragText = text; };
  auto* layout = new QHBoxLayout(body);
  layout->addWidget(Description, 1);
  // The field grid gets two thirds of the width, the description one third.
  layout->addWidget(FieldFrame, 2);
  setWidget(body);
}

TSQLAssistantForm::~TSQLAssistantForm() = default;

void TSQLAssistantForm::ShowRelation(TVexaDBRelation* relation, const std::string& relationName) {
  // With none the last relation stays on display.
  if (!relation) return;
  FRelation = relation;
  // The name may be empty; Load then uses a general job title and takes the real name from what it
  // has read.
  FRelationName = relationName;
  Load();
}

void TSQLAssistantForm::Load() {
  TVexaDBRelation* relation = FRelation;
  // Numbers the requests so that a late result can be recognised. If request 4 finishes after
  // request 5 has begun, its completion finds FRequest at 5 and leaves the display alone.
  const int request = ++FRequest;
  // Filled by the job and read by the completion; shared ownership keeps it alive until both are
  // done.
  auto info = std::make_shared<TRelationInfo>();
  TShellWindow::Holding(*this).RunJob(
      FRelationName.empty() ? std::string("Reading the fields of a relation")
                            : "Reading the fields of " + FRelationName,
      [relation, info] { *info = TRelationInfo::Read(*relation); },
      [this, relation, info, request](const std::string& error) {
        // A later selection wins.
        if (request != FRequest) return;
        // A failed reading is logged without a message to the user, and the frames keep the
        // relation shown before.
        if (!error.empty()) {
          FContext.DataModule.Log("Unable to read the relation's fields", lmGeneral, llWarning, error);
          return;
        }
        FRelationName = info->RelationName;
        Description->ShowRelation(info.get());
        FieldFrame->ShowRelation(relation, info.get());
        // Comes last, so the listener finds both frames filled with the new relation.
        if (OnShown) OnShown();
      });
}

// --- Unique values

std::string TUniqueValuesDlg::UniqueValuesSQL(TVexaDBRelation& relation, const std::string& fieldName) {
  THostDataBase& host = *relation.GetHost();
  // Refused before a connection is requested or any SQL is built.
  if (host.Interface == dbiRemote) throw Exception("DBInterface not defined for GetSQL");
  TDBConnection& connection = host.GetConnection();
  const std::string table = connection.QuoteIdentifier(relation.GetRelationName());
  // Table and field are quoted by the connection, in the style of its database. With double
  // quotes, the field City of Orders gives select distinct "Orders"."City", then FROM "Orders" on
  // the next line.
  return "select distinct " + table + "." + connection.QuoteIdentifier(fieldName) + "\r\nFROM " + table;
}

TUniqueValuesDlg::TUniqueValuesDlg(TShellContext context, const std::string& tableName,
                                   const std::string& fieldName, TVexaDBRelation& relation, QWidget* parent)
    : QDialog(parent), FShell(*this, context) {
  setObjectName("UniqueValuesDlg");
  setWindowTitle(QStr("Unique Values for " + fieldName + " in " + tableName));
  Values = new QStandardItemModel(0, 1, this);
  Values->setHorizontalHeaderLabels({QStr(fieldName)});
  Grid = new QTableView(this);
  Grid->setObjectName("Grid");
  Grid->setModel(Values);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->horizontalHeader()->setStretchLastSection(true);
  Status = new QLabel("Reading the values...", this);
  auto* close = new QPushButton("&Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Grid);
  layout->addWidget(Status);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(360, 420);
  // The job collects plain strings here and the completion puts them into the model, so the job
  // itself touches no widget.
  auto values = std::make_shared<std::vector<std::string>>();
  // The job keeps this pointer, so the relation must outlive the reading.
  TVexaDBRelation* target = &relation;
  FShell.RunJob(
      "Reading the values of " + fieldName,
      [target, fieldName, values] {
        const std::string sql = UniqueValuesSQL(*target, fieldName);
        auto statement = target->GetHost()->GetConnection().Prepare(sql, false);
        statement->Open();
        while (!statement->Eof()) {
          values->push_back(VarToStr(statement->FieldValue(0)));
          statement->Next();
        }
        statement->Close();
      },
      [this, values](const std::string& error) {
        // Set on success and on failure alike: it says that the reading has ended, and FError
        // tells how.
        FLoaded = true;
        FError = error;
        // Values read before an error are still listed, with the error below them in place of the
        // count.
        for (const std::string& value : *values)
          Values->appendRow(new QStandardItem(QStr(value)));
        Status->setText(error.empty() ? QString::number(values->size()) + " values" : QStr(error));
      });
}

TUniqueValuesDlg::~TUniqueValuesDlg() = default;

void ExecuteUniqueValuesDlg(TShellContext context, const std::string& tableName, const std::string& fieldName,
                            TVexaDBRelation& relation, QWidget* parent) {
  // Runs modally and returns when the user closes the dialog; closing it has no result to report.
  TUniqueValuesDlg dialog(context, tableName, fieldName, relation, parent);
  dialog.exec();
}
