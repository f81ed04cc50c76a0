/*
 * Lets the user give a query a name and a category, and writes both into the query once they are
 * accepted. The constructor starts loading the categories and keeps Save disabled until they are
 * there. Save checks the entries locally, then asks in a job whether the name is free, and the
 * job's completion either refuses or calls Accept. The query is changed in Accept alone, so Cancel
 * leaves its name and category as they were.
 */
#include "designer/uQuerySaveDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "designer/uFrameTreeCats.h"
#include "engine/uQueryCats.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uSessionWork.h"

std::string QueryNameProblem(const std::string& name) {
  bool control = false;
  // The bytes are read as unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
  // fall below 0x20 and count as a control character.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) control = true;
  // Two dots in a row are refused anywhere in the name: "a..b" fails, "a.b" passes.
  if (control || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return "A query name cannot contain \"/\", \"\\\", \"..\" or control characters";
  // Bytes count, not characters: 126 letters of two bytes each make 252 and are refused, 125 make
  // 250 and pass.
  if (name.size() > MaxQueryNameBytes)
    return "A query name holds at most " + std::to_string(MaxQueryNameBytes) +
           " bytes (one for each plain letter, digit or blank): this one has " + std::to_string(name.size());
  return "";
}

namespace {

// Narrower than QueryNameProblem: an accented letter cannot be typed, but passes Save when it is
// pasted.
bool TypedCharacterAllowed(QChar c) {
  const char16_t u = c.unicode();
  return u == ' ' || u == '-' || u == '.' || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
         (u >= 'a' && u <= 'z');
}

} // namespace

TQuerySaveDlg::TQuerySaveDlg(TShellContext context, TVexaQuery& query, QWidget* parent)
    : QDialog(parent), FShell(*this, context), FPrompter(context.Prompter), FQuery(query) {
  setObjectName("QuerySaveDlg");
  setWindowTitle("Save Query");
  edName = new QLineEdit(this);
  edName->setObjectName("edName");
  // Sends the key presses of the name field through eventFilter first.
  edName->installEventFilter(this);
  auto* nameLabel = new QLabel("&Name", this);
  nameLabel->setBuddy(edName);
  FrameTreeCats1 = new TFrameTreeCats(this);
  auto* categoryLabel = new QLabel("&Category", this);
  categoryLabel->setBuddy(FrameTreeCats1->Tree);
  auto* buttons = new QDialogButtonBox(this);
  btnSave = buttons->addButton("Save ", QDialogButtonBox::AcceptRole);
  btnSave->setObjectName("btnSave");
  btnSave->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
  buttons->addButton(QDialogButtonBox::Help)->setText("&Help");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { btnSaveClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("savingaquery");
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLabel);
  layout->addWidget(edName);
  layout->addWidget(categoryLabel);
  layout->addWidget(FrameTreeCats1, 1);
  layout->addWidget(buttons);
  resize(360, 420);

  // The name is selected: what the user types replaces it.
  edName->setText(QStr(query.GetSQLName()));
  edName->selectAll();
  // Save stays off until the category tree is loaded; the callback below selects the query's
  // present category and turns it on.
  btnSave->setEnabled(false);
  const int categoryID = query.CategoryID;
  FrameTreeCats1->LoadCategories([this, categoryID] {
    FrameTreeCats1->SelectCategory(categoryID);
    btnSave->setEnabled(true);
  });
}

bool TQuerySaveDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edName && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts (paste among them) and keys without printed text (Enter
    // among them, which presses Save) pass; typed text is filtered.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key->text();
    // Returning true swallows the key press: "/" does not reach the field, while "a" goes on to
    // it. Arrow keys carry no text, so the loop has nothing to refuse.
    for (QChar c : text)
      if (c.isPrint() && !TypedCharacterAllowed(c)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Shows the message first and then moves the focus, so the user comes back to the entry to
// correct. It returns nothing, which lets callers leave with "return Refuse(...)".
void TQuerySaveDlg::Refuse(const std::string& message, QWidget* focus) {
  FPrompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
  focus->setFocus();
}

void TQuerySaveDlg::btnSaveClick() {
  // A second call while a name check runs, or one before the categories are there, is ignored.
  if (FChecking || !FrameTreeCats1->Loaded()) return;
  const std::string name = StdStr(edName->text());
  if (name.empty()) return Refuse("You must specify a name", edName);
  TVexaQueryCat* category = FrameTreeCats1->SelectedCategory();
  if (!category) return Refuse("You must specify a category", FrameTreeCats1->Tree);
  if (const std::string problem = QueryNameProblem(name); !problem.empty()) return Refuse(problem, edName);
  // The number is carried into the completion rather than the category pointer, so the completion
  // does not depend on the tree's object still being there.
  const int categoryID = category->CategoryID;
  FChecking = true;
  btnSave->setEnabled(false);
  // The job writes the answer here and the completion reads it; shared ownership keeps it alive
  // for both, also after this method has returned. It starts as false, so a name counts as taken
  // until the job says otherwise.
  auto available = std::make_shared<bool>(false);
  TVexaQuery* query = &FQuery;
  FShell.RunJob(
      "Checking the query name", [query, name, available] { *available = query->IsNameAvailable(name); },
      [this, name, categoryID, available](const std::string& error) {
        // The state is reset before the checks below, so after each refusal the user can correct
        // the name and press Save again.
        FChecking = false;
        btnSave->setEnabled(true);
        if (!error.empty()) return Refuse(error, edName);
        if (!*available) return Refuse("This name is already used by another query", edName);
        Accept(name, categoryID);
      });
}

void TQuerySaveDlg::Accept(const std::string& name, int categoryID) {
  try {
    // SetSQLName may throw; as the name is set first, a refused name leaves the category unchanged
    // and the dialog open.
    FQuery.SetSQLName(name);
  } catch (const std::exception& e) {
    return Refuse(e.what(), edName);
  }
  FQuery.CategoryID = categoryID;
  accept();
}

bool ExecuteQuerySaveDlg(const TShellContext& context, TVexaQuery& query, QWidget* parent) {
  if (QWidget* main = QApplication::activeWindow()) main->raise();
  TQuerySaveDlg dialog(context, query, parent);
  return dialog.exec() == QDialog::Accepted;
}
