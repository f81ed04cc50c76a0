/*
 * A dialog that edits HTML as source text with a live preview beside it. The memo holds the
 * working text: a change to it renders the preview again, and a caret move refreshes the checked
 * buttons. A button takes a snapshot of text and selection in UTF-8 bytes, lets the HTML functions
 * change it and writes the result back to the memo. ExecuteHTMLEditor wraps the dialog and passes
 * the text in and out.
 */
#include "designer/uHTMLDescEditor.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "ui/PopUpText.h"
#include "ui/uQtAdapt.h"
#include "ui/uRvnClientDM.h"

namespace {

// Byte offset into the UTF-8 form of text of a character position, and back.
std::size_t ByteOf(const QString& text, int charPosition) {
  // Qt counts UTF-16 units while the HTML functions work on bytes: in "éa" position 2 is byte 3.
  return static_cast<std::size_t>(text.left(charPosition).toUtf8().size());
}

int CharOf(const std::string& text, std::size_t bytePosition) {
  // An offset past the end is cut to the text's size and so gives the end position.
  return static_cast<int>(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(bytePosition, text.size()))).size());
}

// The memo shows lines; the description keeps them joined by CR LF.
std::string ToStored(const QString& text) {
  std::string stored;
  for (char c : StdStr(text)) {
    // Going byte by byte is sound, since no byte of a multi-byte UTF-8 character equals a line
    // feed.
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

QString FromStored(const std::string& text) {
  QString shown = QStr(text);
  // The pairs must go first: replacing single CRs first would turn one CR LF into two line breaks.
  // Lone CRs and LFs also end up as breaks, so ToStored returns them as CR LF even when nothing
  // was edited.
  shown.replace("\r\n", "\n");
  shown.replace('\r', '\n');
  return shown;
}

struct TButtonDef {
  THTMLButton Button;
  const char* Name;
  const char* Caption;
  QKeySequence Key;
};

} // namespace

THTMLViewer::THTMLViewer(QWidget* parent) : QTextBrowser(parent) {
  // A click must not navigate, or the linked page would replace the preview. It is passed to
  // OnLinkClicked, and does nothing when that is unset.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (OnLinkClicked) OnLinkClicked(url);
  });
}

QVariant THTMLViewer::loadResource(int type, const QUrl& name) {
  KestrinLog().Log("The description viewer did not load a resource", lmGeneral, llTrace,
                   "type " + std::to_string(type) + ": " + StdStr(name.toString()));
  // The empty result leaves images and style sheets named by the HTML unloaded, whether they are
  // local or remote.
  return {};
}

Thtmleditor::Thtmleditor(TShellContext context, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)) {
  setObjectName("htmleditor");
  setWindowTitle("HTML editor");
  FShell.StateSection = "htmleditor";

  // A row of buttons in a layout rather than a tool bar: the dialog is never
  // narrower than the row, so no button hides behind an overflow arrow.
  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* row = new QHBoxLayout(ToolBar);
  row->setContentsMargins(0, 0, 0, 0);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  // Tab leaves the memo instead of typing a tab character.
  Memo->setTabChangesFocus(true);
  Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Viewer = new THTMLViewer(this);
  Viewer->setObjectName("Viewer");
  Viewer->setFocusPolicy(Qt::ClickFocus);
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName("Splitter");
  Splitter->addWidget(Memo);
  Splitter->addWidget(Viewer);
  Splitter->setChildrenCollapsible(false);

  const TButtonDef buttons[] = {
      {THTMLButton::Bold, "tbBold", "Bold", QKeySequence::Bold},
      {THTMLButton::Italic, "tbItalic", "Italic", QKeySequence::Italic},
      {THTMLButton::Underline, "tbUnderline", "Underline", QKeySequence::Underline},
      {THTMLButton::AlignLeft, "tbAlignLeft", "Align left", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {THTMLButton::AlignCentre, "tbAlignCentre", "Align Centre", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {THTMLButton::AlignRight, "tbAlignRight", "Align Right", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {THTMLButton::Link, "tbLink", "Link", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
      {THTMLButton::NumberedList, "tbNumberedList", "Numbered list",
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_7)},
      {THTMLButton::UnorderedList, "tbUnorderedList", "Unordered list",
       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_8)},
      {THTMLButton::LineBreak, "tbLineBreak", "Line break", QKeySequence(Qt::CTRL | Qt::Key_Return)},
  };
  TShellWindow::TCommandTable commands;
  for (const TButtonDef& def : buttons) {
    const THTMLButton button = def.Button;
    // The lambda copies button because def refers to a table that ends with the constructor. A
    // line break is inserted, not switched on and off, so its action has no checked state.
    commands.push_back(
        {.Name = def.Name,
         .Caption = def.Caption,
         .Keys = {def.Key},
         .Reach = TShellWindow::krFocus,
         .Hint = QString("%1 (%2)").arg(def.Caption, def.Key.toString(QKeySequence::NativeText)),
         .Checkable = button != THTMLButton::LineBreak,
         .Run = [this, button] { ApplyButton(button); }});
  }
  FShell.AddCommands(commands);
  for (const TButtonDef& def : buttons) {
    const THTMLButton button = def.Button;
    // The action is found by its name, so the commands must have been added before this loop.
    QAction* action = FShell.Action(def.Name);
    auto* tool = new QToolButton(ToolBar);
    tool->setObjectName(QString(def.Name) + "Button");
    tool->setDefaultAction(action);
    tool->setAutoRaise(true);
    // Clicking a tool button leaves the keyboard focus in the memo.
    tool->setFocusPolicy(Qt::NoFocus);
    row->addWidget(tool);
    // The gaps split the row into text styles, alignment, link, and lists with the line break.
    if (button == THTMLButton::Underline || button == THTMLButton::AlignRight || button == THTMLButton::Link)
      row->addSpacing(fontMetrics().averageCharWidth() * 2);
    FButtons[button] = action;
  }

  auto* box =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  box->setObjectName("ButtonBox");
  box->button(QDialogButtonBox::Help)->setText("&Help");
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(box, &QDialogButtonBox::helpRequested, this, [this] {
    if (FShell.Context().ClientDM) FShell.Context().ClientDM->ShowHelpTopic("htmleditor");
  });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ToolBar);
  layout->addWidget(Splitter, 1);
  layout->addWidget(box);
  row->addStretch(1);
  resize(fontMetrics().averageCharWidth() * 130, fontMetrics().height() * 32);

  connect(Memo, &QPlainTextEdit::textChanged, this, [this] { RenderPreview(); });
  connect(Memo, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdateButtons(); });
  Memo->setFocus();
}

std::string Thtmleditor::Text() const {
  return ToStored(Memo->toPlainText());
}

void Thtmleditor::SetText(const std::string& text) {
  Memo->setPlainText(FromStored(text));
  // The new text may leave the caret at 0 without a reported move, so the buttons are refreshed
  // here.
  UpdateButtons();
}

THTMLEditText Thtmleditor::EditText() const {
  const QString text = Memo->toPlainText();
  const QTextCursor cursor = Memo->textCursor();
  THTMLEditText edit;
  edit.Text = StdStr(text);
  edit.SelStart = ByteOf(text, cursor.selectionStart());
  // The length is a difference of byte offsets: with "é" selected in "aéb" the start is 1, the end
  // 3 and the length 2.
  edit.SelLength = ByteOf(text, cursor.selectionEnd()) - edit.SelStart;
  return edit;
}

void Thtmleditor::SetEditText(const THTMLEditText& edit) {
  // One undo step for the whole change.
  QTextCursor cursor(Memo->document());
  cursor.beginEditBlock();
  // Replacing the selected document through a cursor keeps the undo history, which setPlainText
  // would clear.
  cursor.select(QTextCursor::Document);
  cursor.insertText(QStr(edit.Text));
  cursor.endEditBlock();
  // The offsets refer to the new text, so the selection is set after the insertion: the anchor at
  // its start, the caret at its end.
  cursor.setPosition(CharOf(edit.Text, edit.SelStart));
  cursor.setPosition(CharOf(edit.Text, edit.SelStart + edit.SelLength), QTextCursor::KeepAnchor);
  Memo->setTextCursor(cursor);
}

void Thtmleditor::ApplyButton(THTMLButton button) {
  THTMLEditText edit = EditText();
  std::string address;
  // An address is asked for only when the button would add a link, not when it would remove one.
  if (button == THTMLButton::Link && !HTMLLinkButtonRemoves(edit) &&
      !ExecuteGetTextDlg(FShell.Context(), address, 0, "Anchor", "Anchor value")) {
    // Triggering a checkable action has already flipped its check mark, so a cancelled prompt must
    // set it back from the text.
    UpdateButtons();
    Memo->setFocus();
    return;
  }
  HTMLApplyButton(edit, button, address);
  // An unchanged text is not written back, which avoids an empty undo step.
  if (edit.Text != StdStr(Memo->toPlainText())) SetEditText(edit);
  UpdateButtons();
  Memo->setFocus();
}

void Thtmleditor::UpdateButtons() {
  const THTMLEditText edit = EditText();
  // With a selection, the state at its start decides which buttons look pressed.
  const std::set<THTMLButton> pressed = HTMLPressedButtons(edit.Text, edit.SelStart);
  for (const auto& [button, action] : FButtons)
    if (action->isCheckable()) action->setChecked(pressed.count(button) > 0);
}

void Thtmleditor::RenderPreview() {
  Viewer->setHtml(Memo->toPlainText());
}

bool ExecuteHTMLEditor(TShellContext context, std::string& text, QWidget* parent) {
  Thtmleditor editor(std::move(context), parent);
  editor.SetText(text);
  // On Cancel the caller's text stays untouched.
  if (editor.exec() != QDialog::Accepted) return false;
  text = editor.Text();
  return true;
}
