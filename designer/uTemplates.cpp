/*
 * Lets the user pick one template query and hands back a new query built from it.
 * LoadTemplateQueries gathers the candidates in a background job and passes the pointers to its
 * callback; ExecuteTemplatesDlg then offers them in a modal dialog, whose OK handler builds the
 * result that is moved out to the caller. The pointers travel unowned from load to dialog, so the
 * queries behind them have to stay alive until the dialog closes.
 */
#include "designer/uTemplates.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"
#include "ui/uShellWindow.h"

TdlgTemplates::TdlgTemplates(TShellContext context, std::vector<TVexaQuery*> templates, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FPrompter(context.Prompter), FTemplates(std::move(templates)) {
  setObjectName("dlgTemplates");
  setWindowTitle("Choose template");
  lbTemplates = new QListWidget(this);
  lbTemplates->setObjectName("lbTemplates");
  // Rows keep the order of FTemplates, unsorted, because OKButtonClick uses the row number as the
  // index into that vector.
  for (TVexaQuery* query : FTemplates)
    lbTemplates->addItem(QStr(query->GetSQLName()));
  auto* label = new QLabel("&Templates", this);
  label->setBuddy(lbTemplates);
  lblNoTemplates =
      new QLabel("There are no template queries. A report becomes one when \"Use this report as a "
                 "template\" is ticked on its Templates page and it is saved.",
                 this);
  lblNoTemplates->setObjectName("lblNoTemplates");
  lblNoTemplates->setWordWrap(true);
  lblNoTemplates->setAlignment(Qt::AlignCenter);
  // It takes the list's room: the dialog keeps its size either way.
  lblNoTemplates->setMinimumSize(lbTemplates->sizeHint());
  lblNoTemplates->setVisible(FTemplates.empty());
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Help)->setText("&Help");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKButtonClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("Reportproperties");
  });
  connect(lbTemplates, &QListWidget::itemDoubleClicked, this, [this] { OKButtonClick(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(lbTemplates, 1);
  layout->addWidget(lblNoTemplates, 1);
  lbTemplates->setVisible(!FTemplates.empty());
  layout->addWidget(buttons);
}

void TdlgTemplates::OKButtonClick() {
  const int row = lbTemplates->currentRow();
  // A list can have a current row with nothing selected, so both are tested. With no templates
  // currentRow is -1 and the first test already stops here; the dialog stays open after the
  // message.
  if (row < 0 || row >= static_cast<int>(FTemplates.size()) || lbTemplates->selectedItems().isEmpty()) {
    FPrompter.MessageDlg("You haven't chosen a template", TMsgDlgType::mtError, mbOK);
    return;
  }
  // The result must be in place before accept ends exec, since ExecuteTemplatesDlg moves it out
  // right afterwards.
  Result = std::make_unique<TVexaQuery>();
  Result->AssignHeader(*FTemplates[row]);
  accept();
}

void LoadTemplateQueries(const TShellContext& context, QObject* receiver,
                         std::function<void(std::vector<TVexaQuery*> templates)> done) {
  auto found = std::make_shared<std::vector<TVexaQuery*>>();
  // The job may run after this function has returned, so it captures pointers to the session and
  // prompter instead of the context reference.
  TQuorinParams* session = &context.Params;
  IPrompter* prompter = &context.Prompter;
  context.WorkService().Submit(
      "Loading template queries",
      [session, found] {
        // A session that gives no list leaves the vector empty, and done is still called with it.
        if (TVexaQueryList* list = session->GetQueryList<TVexaQueryList>())
          for (int i = 0; i < list->GetCount(); ++i)
            found->push_back(list->GetItem(i));
      },
      receiver, AtJobEnd(receiver, [found, done, prompter](const std::string& error) {
        // A failed load offers no list: an empty one would read as "no templates".
        if (!error.empty())
          return prompter->MessageDlg("Unable to load the template queries:\r\n" + error,
                                      TMsgDlgType::mtError, mbOK),
                 void();
        done(*found);
      }));
}

bool ExecuteTemplatesDlg(const TShellContext& context, const std::vector<TVexaQuery*>& templates,
                         std::unique_ptr<TVexaQuery>& query, QWidget* parent) {
  TdlgTemplates dialog(context, templates, parent);
  // Cancelling leaves query as the caller passed it.
  if (dialog.exec() != QDialog::Accepted) return false;
  query = std::move(dialog.Result);
  return true;
}
