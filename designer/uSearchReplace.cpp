/*
 * Runs text searches over the statements of a query and puts the result back into the SQL editor.
 * A frame takes its start from the editor's caret or selection, the search moves a statement index
 * and a position, and SelectHit selects the hit, which the next search goes on from. Positions are
 * 1-based bytes of a statement's SQL and are converted to editor characters only where the editor
 * is touched. InstallQueryWizards joins pane, buttons, menu and keys: opening runs through press
 * to ShowPage, and hiding comes back through hideEvent and OnHidden, which releases the buttons.
 */
#include "designer/uSearchReplace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "designer/uFrameStatements.h"
#include "designer/uSQLEditor.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/ksErrorSink.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"
#include "ui/uShellWindow.h"

namespace {

QComboBox* HistoryCombo(QWidget* parent, const char* name) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(true);
  // Used texts join the list by AddToHistory only, never by Enter.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // The width follows a minimum of 16 characters and not the longest entry, so a long text in the
  // history cannot widen the dock pane.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(16);
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return combo;
}

QLabel* Buddy(const QString& caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

QPushButton* HelpButton(TfrmQueryWizards& owner, QWidget* parent) {
  auto* help = new QPushButton("He&lp", parent);
  help->setObjectName("btnHelp");
  help->setFlat(true);
  // The lambda keeps a reference to the pane. The connection hangs on parent, the frame inside
  // that pane, so it ends with the frame.
  QObject::connect(help, &QPushButton::clicked, parent, [&owner] { owner.ShowHelp(); });
  return help;
}

// Enter in the combo presses the frame's button (its default button while
// the combo has the focus).
void PressOnEnter(QComboBox* combo, QPushButton* button) {
  QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, button, [button] {
    if (button->isEnabled()) button->click();
  });
}

} // namespace

// The comparison ignores case, so after "Select" a used "SELECT" adds nothing and the older
// spelling keeps its place. An empty text is not stored either.
void AddToHistory(QComboBox& combo, const QString& text) {
  if (text.isEmpty() || combo.findText(text, Qt::MatchFixedString) >= 0) return;
  // Inserting into an empty editable combo makes the new entry current and can change the edit
  // text, so what was typed is put back afterwards.
  const QString typed = combo.currentText();
  combo.insertItem(0, text);
  combo.setEditText(typed);
}

// Walks from the start statement down to the first one and does not wrap round to the end. On a
// miss both references keep their values, so the caller's start is unharmed. An empty text finds
// nothing.
bool FindBackwardsInStatements(const TVexaQuery& query, const std::string& text, int& statementIndex,
                               int& position) {
  if (text.empty()) return false;
  // Case is ignored by comparing upper-case copies of both the text and each SQL; the hit's offset
  // in the copy is then used as the position.
  const std::string wanted = UpperCase(text);
  const TStatementList& statements = query.GetStatements();
  // An index past the end starts at the last statement. That one then differs from statementIndex,
  // so it is searched whole. A negative index skips the loop and gives false.
  for (int i = std::min(statementIndex, statements.GetCount() - 1); i >= 0; --i) {
    const std::string sql = UpperCase(statements.GetItem(i)->GetSQL());
    std::size_t limit = sql.size();
    // In the start statement only a hit that starts before the position counts.
    if (i == statementIndex) {
      // Position 1 has nothing before it, so the search moves on to the statement above. It also
      // keeps the subtraction below from going negative and turning into a huge unsigned limit.
      if (position <= 1) continue;
      limit = std::min(limit, static_cast<std::size_t>(position - 2));
    }
    // The limit is the highest 0-based offset at which a hit may start. With position 5 it is 3,
    // so a hit at offset 3 is accepted and reported as position 4, while one starting at position
    // 5 itself is not.
    const std::size_t hit = sql.rfind(wanted, limit);
    if (hit == std::string::npos) continue;
    statementIndex = i;
    position = static_cast<int>(hit) + 1;
    return true;
  }
  return false;
}

// --- Search frame

TqWizSearchFrame::TqWizSearchFrame(TfrmQueryWizards& owner, QWidget* parent)
    : QWidget(parent), FOwner(owner) {
  setObjectName("qWizSearchFrame");
  cbSearch = HistoryCombo(this, "cbSearch");
  auto* direction = new QGroupBox("Direction", this);
  direction->setObjectName("rgDirection");
  rbForwards = new QRadioButton("&Forwards", direction);
  rbForwards->setObjectName("rbForwards");
  rbBackwards = new QRadioButton("&Backwards", direction);
  rbBackwards->setObjectName("rbBackwards");
  rbForwards->setChecked(true);
  auto* directionLayout = new QVBoxLayout(direction);
  directionLayout->addWidget(rbForwards);
  directionLayout->addWidget(rbBackwards);
  btnSearch = new QPushButton("Search", this);
  btnSearch->setObjectName("btnSearch");
  pnlResult = new QGroupBox("Result", this);
  pnlResult->setObjectName("pnlResult");
  lblResult = new QLabel(pnlResult);
  lblResult->setObjectName("lblResult");
  lblResult->setWordWrap(true);
  lblResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* resultLayout = new QVBoxLayout(pnlResult);
  resultLayout->addWidget(lblResult);
  btnHelp = HelpButton(owner, this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Buddy("Search te&xt:", cbSearch, this));
  layout->addWidget(cbSearch);
  layout->addWidget(direction);
  layout->addWidget(btnSearch, 0, Qt::AlignLeft);
  layout->addWidget(pnlResult);
  layout->addStretch(1);
  layout->addWidget(btnHelp, 0, Qt::AlignLeft);

  connect(cbSearch, &QComboBox::editTextChanged, this, [this] { TextChanged(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { Search(); });
  PressOnEnter(cbSearch, btnSearch);
  // Called once by hand to set the starting state: the combo is still empty, so "Search" is
  // disabled and the result box hidden.
  TextChanged();
}

// Hiding the result box does more than tidy up: Search takes a visible box as the sign that the
// last hit still belongs to this text. After a change the next search therefore starts from the
// caret.
void TqWizSearchFrame::TextChanged() {
  btnSearch->setEnabled(!cbSearch->currentText().isEmpty());
  btnSearch->setText("Search");
  pnlResult->hide();
}

void TqWizSearchFrame::Attach() {
  cbSearch->setFocus();
  TextChanged();
}

void TqWizSearchFrame::Search() {
  Search(rbBackwards->isChecked());
}

// Also called by the "Search again" and "Search backwards" commands, with a direction that need
// not match the radio buttons. Nothing is searched without a text or a query, or while the
// designer is busy or the frame is running.
void TqWizSearchFrame::Search(bool backwards) {
  const QString text = cbSearch->currentText();
  TFrameStatements& frame = FOwner.Frame();
  TVexaQuery* query = frame.Query();
  if (text.isEmpty() || !query || FOwner.Designer().Busy() || frame.Running()) return;
  // On another page of the designer the search ends here, before the editor's cursor is read or
  // moved. An unset EditPageActive counts as the Edit page being shown.
  if (FOwner.EditPageActive && !FOwner.EditPageActive()) {
    btnSearch->setText("Search again");
    return;
  }
  TSQLEditor& editor = frame.Editor();
  const QTextCursor cursor = editor.textCursor();
  // Searching again goes on from the hit shown; otherwise from the caret.
  const bool again = pnlResult->isVisible() && FOwner.SelectionIs(text);
  // Going on from a hit at characters 10 to 14, a forward search starts at 14 and a backward one
  // at 10, so the hit itself is not found again. In a fresh search both directions start at the
  // caret.
  const int from = backwards ? (again ? cursor.selectionStart() : cursor.position())
                             : (again ? cursor.selectionEnd() : cursor.position());
  int statement = frame.CurrentStatementIndex();
  // The editor counts characters from 0 and the engine bytes from 1, hence the conversion and the
  // added 1. SelectHit undoes both.
  int position = editor.CharToBytePosition(from) + 1;
  AddToHistory(*cbSearch, text);
  const std::string wanted = StdStr(text);
  // Both searches take statement and position as start and give the hit back in the same two
  // variables, so the lines below need not know the direction.
  const bool found = backwards ? FindBackwardsInStatements(*query, wanted, statement, position)
                               : query->FindInStatements(wanted, statement, position, false);
  if (found) {
    lblResult->setText(QStr("Found in Statement " + std::to_string(statement + 1) + ", Position " +
                            std::to_string(position)));
    // The length is that of the converted text, in bytes, because SelectHit adds it to a byte
    // position.
    FOwner.SelectHit(statement, position, static_cast<int>(wanted.size()));
  } else {
    lblResult->setText("Not Found");
  }
  pnlResult->show();
  btnSearch->setText("Search again");
}

// --- Replace frame

TqWizReplaceFrame::TqWizReplaceFrame(TfrmQueryWizards& owner, QWidget* parent)
    : QWidget(parent), FOwner(owner) {
  setObjectName("qWizReplaceFrame");
  cbSearch = HistoryCombo(this, "cbSearch");
  cbReplace = HistoryCombo(this, "cbReplace");
  chkRenameFields = new QCheckBox("Change field &name in outputs", this);
  chkRenameFields->setObjectName("chkRenameFields");
  chkReplaceAll = new QCheckBox("Replace &all", this);
  chkReplaceAll->setObjectName("chkReplaceAll");
  chkReplaceAll->setToolTip("Replace every occurrence in the statements selected in the grid");
  btnReplace = new QPushButton("Replace", this);
  btnReplace->setObjectName("btnReplace");
  btnHelp = HelpButton(owner, this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Buddy("Search te&xt:", cbSearch, this));
  layout->addWidget(cbSearch);
  layout->addWidget(Buddy("Re&place text:", cbReplace, this));
  layout->addWidget(cbReplace);
  layout->addWidget(chkRenameFields);
  layout->addWidget(chkReplaceAll);
  layout->addWidget(btnReplace, 0, Qt::AlignLeft);
  layout->addStretch(1);
  layout->addWidget(btnHelp, 0, Qt::AlignLeft);

  connect(cbSearch, &QComboBox::editTextChanged, this, [this] { TextChanged(); });
  connect(btnReplace, &QPushButton::clicked, this, [this] { Replace(); });
  PressOnEnter(cbSearch, btnReplace);
  PressOnEnter(cbReplace, btnReplace);
  TextChanged();
}

// Only the search text decides. An empty replacement is allowed and leaves the button enabled.
void TqWizReplaceFrame::TextChanged() {
  btnReplace->setEnabled(!cbSearch->currentText().isEmpty());
}

void TqWizReplaceFrame::Attach() {
  cbSearch->setFocus();
  TextChanged();
}

// Has two separate ways: with "Replace all" the statements frame does the whole work and a message
// sums it up; otherwise the next hit in the current statement is selected, confirmed and replaced.
// The same checks as in the search frame come first, so nothing is changed while a run is under
// way.
void TqWizReplaceFrame::Replace() {
  const QString search = cbSearch->currentText();
  const QString replacement = cbReplace->currentText();
  TFrameStatements& frame = FOwner.Frame();
  TVexaQuery* query = frame.Query();
  if (search.isEmpty() || !query || FOwner.Designer().Busy() || frame.Running()) return;
  IPrompter& prompter = FOwner.Designer().Context().Prompter;
  const std::string wanted = StdStr(search);
  const std::string replacing = StdStr(replacement);
  auto notFound = [&] { prompter.MessageDlg(wanted + " Not found", TMsgDlgType::mtInformation, mbOK); };

  if (chkReplaceAll->isChecked()) {
    const TFrameStatements::TReplaced replaced =
        frame.ReplaceInSelected(wanted, replacing, chkRenameFields->isChecked());
    // A miss returns before the history is touched, so here only texts that led to a replacement
    // are remembered. The single replacement below stores its texts before it searches.
    if (!replaced) return notFound();
    AddToHistory(*cbSearch, search);
    AddToHistory(*cbReplace, replacement);
    std::string statements;
    for (const std::string& caption : replaced.Statements)
      statements += "\r\n" + caption;
    // The message names the number and then one statement caption per line, for example "2
    // replacements made in:" followed by the captions.
    prompter.MessageDlg(std::to_string(replaced.Count) +
                            (replaced.Count == 1 ? " replacement" : " replacements") +
                            " made in:" + statements,
                        TMsgDlgType::mtInformation, mbOK);
    return;
  }

  TSQLEditor& editor = frame.Editor();
  const QTextCursor cursor = editor.textCursor();
  // Kept apart from statement, which the search overwrites. Comparing the two afterwards shows
  // whether the hit lies in another statement.
  const int current = frame.CurrentStatementIndex();
  int statement = current;
  // If the search text is already selected, the search starts behind it. Answering "No" leaves the
  // hit selected, so the next press of "Replace" offers the following one instead of asking about
  // the same one again.
  int position =
      editor.CharToBytePosition(FOwner.SelectionIs(search) ? cursor.selectionEnd() : cursor.position()) + 1;
  AddToHistory(*cbSearch, search);
  AddToHistory(*cbReplace, replacement);
  // Only a hit in the statement being edited is offered.
  if (!query->FindInStatements(wanted, statement, position, false) || statement != current) return notFound();
  // The hit is selected before the question, so the user sees what is asked about, and
  // ReplaceSelection then works on just this selection.
  FOwner.SelectHit(statement, position, static_cast<int>(wanted.size()));
  // A statement whose temporary table exists cannot be changed.
  if (editor.isReadOnly()) return;
  if (prompter.MessageDlg("Replace this occurrence ?", TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
    return;
  editor.ReplaceSelection(replacement);
  // The outputs are renamed only after a confirmed replacement, and for the statement that was
  // edited. The whole search text is passed as the old field name and the whole replacement as the
  // new one.
  if (chkRenameFields->isChecked())
    query->GetOutputs().RenameField(query->GetStatements().GetItem(current), wanted, replacing);
}

// --- The pane

TfrmQueryWizards::TfrmQueryWizards(TShellWindow& designer, TFrameStatements& frame, QWidget* parent)
    : QDockWidget("Query Edit Wizard", parent), FDesigner(designer), FFrame(frame) {
  setObjectName("frmQueryWizards");
  setAllowedAreas(Qt::RightDockWidgetArea | Qt::LeftDockWidgetArea);
  auto* body = new QWidget(this);
  cbMode = new QComboBox(body);
  cbMode->setObjectName("cbMode");
  cbMode->addItems({"Search query for:", "Replace text:"});
  // The frames receive the pane while it is still being built. That works because their
  // constructors only keep the reference and do not call the pane.
  SearchFrame = new TqWizSearchFrame(*this, body);
  ReplaceFrame = new TqWizReplaceFrame(*this, body);
  SearchFrame->hide();
  ReplaceFrame->hide();
  auto* layout = new QVBoxLayout(body);
  layout->addWidget(cbMode);
  layout->addWidget(SearchFrame, 1);
  layout->addWidget(ReplaceFrame, 1);
  setWidget(body);
  // The signal activated comes from a choice by the user and not from setCurrentIndex, so ShowPage
  // can set the mode without coming back here. With OnPageChosen set, the designer shows the page
  // itself, which keeps its buttons in step.
  connect(cbMode, &QComboBox::activated, this, [this](int index) {
    if (index == FPage) return;
    if (OnPageChosen)
      OnPageChosen(index);
    else
      ShowPage(index);
  });
}

void TfrmQueryWizards::ShowPage(int page) {
  // Comes before the focus moves into the pane, so that a selection in the editor keeps its strong
  // colours while the user types a search text. An unset EditPageActive counts as yes.
  if (!EditPageActive || EditPageActive()) KeepSelectionShown(true);
  // A value other than wpReplace falls back to the search page, so FPage is a real page from here
  // on; it starts as -1.
  FPage = page == wpReplace ? wpReplace : wpSearch;
  SearchFrame->hide();
  ReplaceFrame->hide();
  show();
  raise();
  {
    const QSignalBlocker blocker(cbMode);
    cbMode->setCurrentIndex(FPage);
  }
  if (FPage == wpSearch) {
    SearchFrame->show();
    // Attach follows show because a hidden widget does not take the keyboard focus at once.
    SearchFrame->Attach();
  } else {
    ReplaceFrame->show();
    ReplaceFrame->Attach();
  }
}

// An empty selection does not match, not even an empty text. The frames use this to tell a hit
// still selected from a caret the user has moved.
bool TfrmQueryWizards::SelectionIs(const QString& text) const {
  const QString selected = FFrame.Editor().textCursor().selectedText();
  return !selected.isEmpty() && selected.compare(text, Qt::CaseInsensitive) == 0;
}

void TfrmQueryWizards::SelectHit(int statementIndex, int position, int length) {
  // The statement has to change first: the cursor and the conversions below work on the text the
  // editor then holds.
  if (statementIndex != FFrame.CurrentStatementIndex()) FFrame.SetCurrentStatement(statementIndex);
  TSQLEditor& editor = FFrame.Editor();
  QTextCursor cursor = editor.textCursor();
  // The anchor goes to the start and the caret to the end of the hit. Position 5 with length 3
  // selects the bytes from offset 4 up to, but not including, 7.
  cursor.setPosition(editor.ByteToCharPosition(position - 1));
  cursor.setPosition(editor.ByteToCharPosition(position - 1 + length), QTextCursor::KeepAnchor);
  editor.setTextCursor(cursor);
  editor.ensureCursorVisible();
  editor.setFocus();
}

void TfrmQueryWizards::ShowHelp() {
  if (FDesigner.Context().ClientDM) FDesigner.Context().ClientDM->ShowHelpTopic("Editwizards");
}

// With keep, the colours of a focused selection are copied into the inactive group; without it,
// the inactive colours are taken again from the application's palette for this editor. Only the
// two highlight colours of the inactive group are written.
void TfrmQueryWizards::KeepSelectionShown(bool keep) {
  TSQLEditor& editor = FFrame.Editor();
  QPalette palette = editor.palette();
  const QPalette& source = keep ? palette : QApplication::palette(&editor);
  const QPalette::ColorGroup group = keep ? QPalette::Active : QPalette::Inactive;
  palette.setColor(QPalette::Inactive, QPalette::Highlight, source.color(group, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   source.color(group, QPalette::HighlightedText));
  editor.setPalette(palette);
}

void TfrmQueryWizards::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  // Hidden itself, not only with its window.
  if (!isHidden()) return;
  KeepSelectionShown(false);
  if (OnHidden) OnHidden();
}

// --- In the designer

TfrmQueryWizards* InstallQueryWizards(TSQLForm& form, QMenu* editMenu, QToolBar* bar) {
  TShellWindow& shell = form.Shell();
  auto* wizards = new TfrmQueryWizards(shell, form.FrameStatements->Frame(), &form);
  form.addDockWidget(Qt::RightDockWidgetArea, wizards);
  // Hidden before OnHidden is assigned, so this first hiding calls nothing back while the buttons
  // do not yet exist.
  wizards->hide();
  wizards->EditPageActive = [&form] { return form.PageControl->currentIndex() == TSQLForm::pgEdit; };

  // Pressed, a button shows its page (releasing the other); released, it
  // hides the pane.
  auto button = [&shell](int page) {
    return shell.Action(page == TfrmQueryWizards::wpSearch ? "dxBarBSearch" : "dxBarBReplace");
  };
  auto press = [wizards, button](int page, bool pressed) {
    // The pages are 0 and 1, so 1 - page is the other one. Its signals are blocked while it is
    // released, so the release sets off nothing further.
    QAction* other = button(1 - page);
    if (pressed) {
      const QSignalBlocker blocker(other);
      other->setChecked(false);
      wizards->ShowPage(page);
    } else if (wizards->Page() == page) {
      wizards->hide();
    }
  };
  // This array and the keys below are indexed by page, so their order must match wpSearch = 0 and
  // wpReplace = 1.
  const std::pair<const char*, const char*> buttons[] = {{"dxBarBSearch", "Search for text"},
                                                         {"dxBarBReplace", "Replace text"}};
  // Their keys (Ctrl+F and Ctrl+R), answered by the shortcuts below.
  const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_R)};
  editMenu->addSeparator();
  bar->addSeparator();
  TShellWindow::TCommandTable commands;
  for (int page : {TfrmQueryWizards::wpSearch, TfrmQueryWizards::wpReplace})
    commands.push_back({.Name = buttons[page].first,
                        .Caption = buttons[page].second,
                        .Checkable = true,
                        .Run = [button, press, page] { press(page, button(page)->isChecked()); }});
  // Search again and backwards with the text of the search frame.
  auto again = [wizards, button, press](bool backwards) {
    if (wizards->SearchFrame->cbSearch->currentText().isEmpty()) {
      button(TfrmQueryWizards::wpSearch)->setChecked(true);
      return press(TfrmQueryWizards::wpSearch, true);
    }
    wizards->SearchFrame->Search(backwards);
  };
  const std::tuple<const char*, const char*, QKeySequence::StandardKey, bool> steps[] = {
      {"ActionSearchAgain", "Search again", QKeySequence::FindNext, false},
      {"ActionSearchBackwards", "Search backwards", QKeySequence::FindPrevious, true}};
  for (const auto& [name, caption, key, backwards] : steps)
    commands.push_back({.Name = name,
                        .Caption = caption,
                        .Keys = QKeySequence::keyBindings(key),
                        .Run = [again, backwards = backwards] { again(backwards); }});
  // Has to come before the toolbar, menu and shortcut code below, which looks up the actions made
  // here by name.
  shell.AddCommands(commands);

  for (int page : {TfrmQueryWizards::wpSearch, TfrmQueryWizards::wpReplace}) {
    bar->addAction(button(page));
    // The menu shows the key; its item owns none.
    shell.AddItem(editMenu, std::string(buttons[page].first) + "Item", buttons[page].first,
                  QString(buttons[page].second) + '\t' + keys[page].toString(QKeySequence::NativeText));
  }
  wizards->OnPageChosen = [button, press](int page) {
    // setChecked does not emit triggered, so the command does not run by itself and press has to
    // be called as well.
    button(page)->setChecked(true);
    press(page, true);
  };
  wizards->OnHidden = [button] {
    for (int page : {TfrmQueryWizards::wpSearch, TfrmQueryWizards::wpReplace}) {
      const QSignalBlocker blocker(button(page));
      button(page)->setChecked(false);
    }
  };

  // The keys open the page and focus its text; pressed again inside the pane
  // they close it. A key acts only while its command is enabled.
  for (int page : {TfrmQueryWizards::wpSearch, TfrmQueryWizards::wpReplace}) {
    auto* shortcut = new QShortcut(keys[page], &form);
    shortcut->setObjectName(button(page)->objectName() + "Key");
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setEnabled(button(page)->isEnabled());
    // The shortcut is an object apart from its action, so it starts with the action's enabled
    // state and follows its changes.
    QObject::connect(button(page), &QAction::enabledChanged, shortcut, &QShortcut::setEnabled);
    QObject::connect(shortcut, &QShortcut::activated, wizards, [wizards, button, press, page] {
      QAction* action = button(page);
      if (!action->isEnabled()) return;
      // With the focus in the SQL editor and the search page open, Ctrl+F only brings the focus
      // back to the combo; a second Ctrl+F, now inside the pane, closes it. Without a focused
      // widget isAncestorOf gives false, so the page opens.
      const bool inside = wizards->isAncestorOf(QApplication::focusWidget());
      const bool close = wizards->isVisible() && wizards->Page() == page && inside;
      action->setChecked(!close);
      press(page, !close);
    });
  }

  for (const auto& step : steps)
    editMenu->addAction(shell.Action(std::get<0>(step)));
  return wizards;
}
