/*
 * Edits a report's use of templates: whether it is one itself, which ones it imports and in what
 * order, and its extract definition. The query's import vector is the truth and the list widget
 * mirrors it row for row, so adding, deleting and moving change the vector, refill the list
 * through FillRows and then mark the query changed. Checking and applying templates run as
 * designer jobs that read through the query pointer, while widgets are touched in their end
 * handlers. Because those jobs walk the same vector, the methods that edit it back out while the
 * designer is busy.
 */
#include "designer/uTemplatesPage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "designer/uTemplates.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

namespace {

// CommandEnabled answers for these names alone, so a command added to the constructor's table
// needs its name here too.
const char* const TemplateCommands[] = {"ActionAddTemplate", "ActionDelTemplate", "ActionTemplateUp",
                                        "ActionTemplateDown", "ActionApplyTemplates"};

} // namespace

TTemplatesPage::TTemplatesPage(TShellWindow& designer, QWidget* parent)
    : QWidget(parent), FDesigner(designer) {
  setObjectName("TemplatesPage");
  chkIsTemplate = new QCheckBox("&Use this report as a template", this);
  chkIsTemplate->setObjectName("chkIsTemplate");
  grpTemplates = new QGroupBox("Templates", this);
  grpTemplates->setObjectName("grpTemplates");
  lstTemplates = new QListWidget(grpTemplates);
  lstTemplates->setObjectName("lstTemplates");
  lstTemplates->setSelectionMode(QAbstractItemView::SingleSelection);
  edtExtractDef = new QLineEdit(grpTemplates);
  edtExtractDef->setObjectName("edtExtractDef");
  edtExtractDef->setReadOnly(true);
  btnExtractDef = new QToolButton(grpTemplates);
  btnExtractDef->setObjectName("btnExtractDef");
  btnExtractDef->setText("...");
  btnExtractDef->setToolTip("Choose the extract definition");
  auto* extractLabel = new QLabel("E&xtract definition", grpTemplates);
  extractLabel->setBuddy(btnExtractDef);

  // The list's keys act on its rows while it has the focus.
  const TShellWindow::TCommandTable commands = {
      {.Name = "ActionAddTemplate",
       .Caption = "Add Template",
       .Keys = {QKeySequence(Qt::Key_Insert)},
       .Reach = TShellWindow::krControl,
       .Run = [this] { AddTemplate(); }},
      {.Name = "ActionDelTemplate",
       .Caption = "Delete template",
       .Keys = {QKeySequence(Qt::Key_Delete)},
       .Reach = TShellWindow::krControl,
       .Run = [this] { DeleteTemplate(); }},
      {.Name = "ActionTemplateUp",
       .Caption = "Move template up",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Up)},
       .Reach = TShellWindow::krControl,
       .Run = [this] { MoveTemplate(-1); }},
      {.Name = "ActionTemplateDown",
       .Caption = "Move template down",
       .Keys = {QKeySequence(Qt::CTRL | Qt::Key_Down)},
       .Reach = TShellWindow::krControl,
       .Run = [this] { MoveTemplate(1); }},
      {.Name = "ActionApplyTemplates", .Caption = "Apply the template", .Run = [this] { ApplyTemplates(); }},
  };
  designer.AddCommands(commands);
  auto* buttons = new QVBoxLayout;
  // Button and key share one action, so they are enabled and disabled together.
  for (const TShellWindow::TCommandRow& command : commands) {
    QAction* action = designer.Action(command.Name);
    auto* button = new QToolButton(grpTemplates);
    button->setObjectName(QStr("btn" + command.Name));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(button);
    // Adding the action to the list is what lets its key be caught there. Apply has no key and is
    // reached by its button.
    if (!command.Keys.isEmpty()) lstTemplates->addAction(action);
  }
  buttons->addStretch(1);

  auto* grid = new QGridLayout(grpTemplates);
  grid->addWidget(lstTemplates, 0, 0, 1, 2);
  grid->addLayout(buttons, 0, 2);
  grid->addWidget(extractLabel, 1, 0);
  auto* extract = new QHBoxLayout;
  extract->addWidget(edtExtractDef, 1);
  extract->addWidget(btnExtractDef);
  grid->addLayout(extract, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chkIsTemplate);
  layout->addWidget(grpTemplates, 1);

  // The clicked signal comes from the user and not from setChecked, so loading the page or putting
  // the tick back does not run IsTemplateClicked again.
  connect(chkIsTemplate, &QCheckBox::clicked, this, [this] { IsTemplateClicked(); });
  connect(btnExtractDef, &QToolButton::clicked, this, [this] { ChooseExtractDefinition(); });
  // Delete and the two moves depend on the current row, so their state is worked out again when it
  // changes.
  connect(lstTemplates, &QListWidget::currentRowChanged, this, [this] { FDesigner.UpdateActions(); });
}

// Returns nullopt for a command that is not this page's, which differs from false: false means the
// command is ours and is disabled now. Without a query all of the page's commands are disabled.
std::optional<bool> TTemplatesPage::CommandEnabled(const std::string& name) const {
  if (std::find(std::begin(TemplateCommands), std::end(TemplateCommands), name) == std::end(TemplateCommands))
    return std::nullopt;
  if (!FQuery) return false;
  const int count = lstTemplates->count();
  const int row = lstTemplates->currentRow();
  if (name == "ActionAddTemplate") return !FQuery->IsTemplate;
  if (name == "ActionDelTemplate") return row >= 0;
  // With three rows and row 0 current, up is disabled and down enabled; with row 2 current it is
  // the reverse. With no current row (-1) both are disabled.
  if (name == "ActionTemplateUp") return count >= 2 && row > 0;
  if (name == "ActionTemplateDown") return count >= 2 && row >= 0 && row < count - 1;
  // Apply remains: it needs something to bring in, either an extract definition or at least one
  // template.
  return !FQuery->GetExtract().ExtractName.empty() || count > 0;
}

void TTemplatesPage::LoadTemplatesPage() {
  if (!FQuery) return;
  chkIsTemplate->setChecked(FQuery->IsTemplate);
  if (OnCaptionChanged) OnCaptionChanged();
  edtExtractDef->setText(QStr(FQuery->GetExtract().ExtractName));
  FillRows();
}

void TTemplatesPage::FillRows() {
  // Read before clear, which resets the current row to -1.
  const int row = lstTemplates->currentRow();
  lstTemplates->clear();
  if (!FQuery) return;
  const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const std::unique_ptr<TVexaQuery>& importTemplate : FQuery->GetImportTemplates())
    new QListWidgetItem(icon, QStr(importTemplate->GetSQLName()), lstTemplates);
  // The row number is restored, not the template: after a delete the next template moves under the
  // selection, and after deleting the last row none is current. Callers that want another row set
  // it afterwards.
  if (row >= 0 && row < lstTemplates->count()) lstTemplates->setCurrentRow(row);
  if (lstTemplates->count() == 0) return;
  // Whether each definition exists is read as database work (it may be
  // stored in the program database); a later fill supersedes the answer.
  const int serial = ++FLoadSerial;
  TVexaQuery* query = FQuery;
  auto exists = std::make_shared<std::vector<bool>>();
  FDesigner.RunJob(
      "Checking the templates",
      [query, exists] {
        for (const std::unique_ptr<TVexaQuery>& importTemplate : query->GetImportTemplates())
          exists->push_back(importTemplate->DefinitionExists());
      },
      [this, serial, exists](const std::string& error) {
        // A failed check leaves the rows unmarked, so a template is not struck out merely because
        // the lookup could not be made.
        if (serial != FLoadSerial || !error.empty()) return;
        // Answers match rows by position; bounding by both sizes keeps the loop inside whichever
        // is shorter.
        for (int i = 0; i < lstTemplates->count() && i < static_cast<int>(exists->size()); ++i) {
          QListWidgetItem* item = lstTemplates->item(i);
          QFont font = item->font();
          font.setStrikeOut(!(*exists)[static_cast<std::size_t>(i)]);
          item->setFont(font);
          item->setToolTip((*exists)[static_cast<std::size_t>(i)]
                               ? QString()
                               : QString("The template's definition no longer exists"));
        }
      });
}

void TTemplatesPage::IsTemplateClicked() {
  if (!FQuery) return;
  const bool checked = chkIsTemplate->isChecked();
  // The click has already flipped the box, so refusing the change means setting it back to the
  // query's value.
  if (FDesigner.Busy()) {
    chkIsTemplate->setChecked(FQuery->IsTemplate);
    return;
  }
  std::vector<std::unique_ptr<TVexaQuery>>& templates = FQuery->GetImportTemplates();
  // A template cannot import templates, so existing ones are dropped only after a yes. Any other
  // answer, with No as the default, unticks the box and leaves the query untouched.
  if (!templates.empty()) {
    if (FDesigner.Context().Prompter.MessageDlg(
            "If you make this report a template it cannot have templates. Do \r\nyou wish to clear all the "
            "templates ?",
            TMsgDlgType::mtConfirmation, mbYes | mbNo | mbDefaultNo) != mrYes) {
      chkIsTemplate->setChecked(false);
      return;
    }
    lstTemplates->clear();
    templates.clear();
  }
  FQuery->IsTemplate = checked;
  if (checked) FQuery->GetStatements().ClearTemplateGUIDs();
  FQuery->Changed();
  if (OnCaptionChanged) OnCaptionChanged();
}

void TTemplatesPage::AddTemplate() {
  if (!FQuery) return;
  // The load ends later, so the query and the busy state are tested again in the overload that
  // does the adding.
  LoadTemplateQueries(FDesigner.Context(), this, [this](std::vector<TVexaQuery*> templates) {
    // The chooser is modal: it opens once the loading job has been told.
    QMetaObject::invokeMethod(
        this,
        [this, templates] {
          std::unique_ptr<TVexaQuery> chosen;
          if (ExecuteTemplatesDlg(FDesigner.Context(), templates, chosen, window()) && chosen)
            AddTemplate(std::move(chosen));
        },
        Qt::QueuedConnection);
  });
}

// Takes ownership of chosen. A refused query, whether a duplicate or one arriving while the
// designer is busy, is freed on return.
void TTemplatesPage::AddTemplate(std::unique_ptr<TVexaQuery> chosen) {
  if (!FQuery || !chosen || FDesigner.Busy()) return;
  std::vector<std::unique_ptr<TVexaQuery>>& templates = FQuery->GetImportTemplates();
  // Templates are told apart by GUID, so two with the same name can both be added.
  for (const std::unique_ptr<TVexaQuery>& importTemplate : templates)
    if (importTemplate->GetGUIDText() == chosen->GetGUIDText()) {
      FDesigner.Context().Prompter.MessageDlg("This template is already used", TMsgDlgType::mtError, mbOK);
      return;
    }
  templates.push_back(std::move(chosen));
  FillRows();
  // FillRows restored the earlier row; the new template is last, so it is made current here.
  lstTemplates->setCurrentRow(lstTemplates->count() - 1);
  FQuery->Changed();
}

void TTemplatesPage::DeleteTemplate() {
  const int row = lstTemplates->currentRow();
  if (!FQuery || row < 0 || FDesigner.Busy()) return;
  std::vector<std::unique_ptr<TVexaQuery>>& templates = FQuery->GetImportTemplates();
  // The row comes from the widget, so it is checked against the vector before it is used as an
  // index.
  if (row >= static_cast<int>(templates.size())) return;
  templates.erase(templates.begin() + row);
  FillRows();
  FQuery->Changed();
}

// Swaps the current template with its neighbour; step is -1 for up and 1 for down. From row 2,
// step -1 gives target 1, while row 0 with step -1 gives -1 and nothing happens.
void TTemplatesPage::MoveTemplate(int step) {
  const int row = lstTemplates->currentRow();
  if (!FQuery || row < 0 || FDesigner.Busy()) return;
  std::vector<std::unique_ptr<TVexaQuery>>& templates = FQuery->GetImportTemplates();
  const int target = row + step;
  if (target < 0 || target >= static_cast<int>(templates.size())) return;
  std::swap(templates[static_cast<std::size_t>(row)], templates[static_cast<std::size_t>(target)]);
  FillRows();
  // The selection follows the moved template, so repeating the key carries it further.
  lstTemplates->setCurrentRow(target);
  // The order decides where each template's statements go: a change to save.
  FQuery->Changed();
}

void TTemplatesPage::ChooseExtractDefinition() {
  if (!FQuery || !FDesigner.Context().ClientDM || FDesigner.Busy()) return;
  std::string name;
  std::string guid;
  // Name and GUID are written together, and only after a choice; cancelling keeps the previous
  // pair.
  if (!FDesigner.Context().ClientDM->ChooseExtractDefinition(name, guid)) return;
  FQuery->GetExtract().ExtractName = name;
  FQuery->GetExtract().ExtractGUID = guid;
  edtExtractDef->setText(QStr(name));
}

// Works in two stages: the job only reads the templates, and the end handler merges them into the
// query. When there is no query or the designer is busy it returns at once and done is not called.
void TTemplatesPage::ApplyTemplates(std::function<void()> done) {
  if (!FQuery || FDesigner.Busy()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TVexaQuery* query = FQuery;
  auto reads = std::make_shared<std::vector<TVexaQuery::TTemplateRead>>();
  FDesigner.RunJob(
      "Applying the templates",
      [query, reads] {
        *reads = query->ReadImportTemplates();
      }, // Handled by a queued call once the service is no longer busy with the job.
      [this, reads, done](const std::string& error) {
        // Override cursors stack, so this has to match the one set before the job, on failure as
        // well as success.
        QApplication::restoreOverrideCursor();
        std::string failure = error;
        if (failure.empty()) {
          // A read error skips the merge altogether. An exception from any of these steps becomes
          // the failure text, so the refresh below still takes place.
          try {
            FQuery->MergeImportTemplates(*reads);
            if (!FQuery->GetExtract().ExtractName.empty() && FDesigner.Context().ClientDM)
              FDesigner.Context().ClientDM->FillExtractParameters(*FQuery);
            FQuery->PurgeUnusedParameters();
            FQuery->Changed();
          } catch (const std::exception& e) {
            failure = e.what();
          }
        }
        // Runs after a failure too, since a merge that threw may already have altered the query
        // and the views should show its present state.
        if (OnApplied) OnApplied();
        FillRows();
        if (!failure.empty()) FDesigner.Context().Prompter.MessageDlg(failure, TMsgDlgType::mtError, mbOK);
        FDesigner.UpdateActions();
        // Called whether or not applying succeeded, and it is not told which.
        if (done) done();
      });
}
