#pragma once
// The HTML editor of a query's description ("HTML editor"): the HTML source
// in a text editor beside a live preview, and a toolbar that wraps the
// selection in a few HTML tags or takes them off again (the tag logic is
// foundation/ksHTMLTags). Descriptions come with imported queries, so
// neither the preview nor the Properties page's viewer ever loads anything
// the HTML names: no image, style sheet or linked page, local or remote.

#include <QDialog>
#include <QTextBrowser>
#include <map>
#include <string>

#include "foundation/ksHTMLTags.h"
#include "ui/uShellWindow.h"

class QAction;
class QPlainTextEdit;
class QSplitter;

// A viewer of description HTML that fetches nothing: every resource the
// HTML asks for is refused (and noted in the trace log), and clicking a link
// only tells OnLinkClicked.
class THTMLViewer : public QTextBrowser {
public:
  explicit THTMLViewer(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  std::function<void(const QUrl& url)> OnLinkClicked;
};

class Thtmleditor : public QDialog {
public:
  Thtmleditor(TShellContext context, QWidget* parent = nullptr);

  TShellWindow& Shell() { return FShell; }

  // The source text (lines joined by CR LF) and setting it.
  std::string Text() const;
  void SetText(const std::string& text);

  // The memo's text and selection as the tag functions see them (bytes), and setting them.
  THTMLEditText EditText() const;
  void SetEditText(const THTMLEditText& edit);

  // What a toolbar button does at the memo's selection.
  void ApplyButton(THTMLButton button);
  // The buttons shown pressed for the formatting at the caret.
  void UpdateButtons();
  QAction* Button(THTMLButton button) const { return FButtons.at(button); }

  QPlainTextEdit* Memo;
  THTMLViewer* Viewer;
  QSplitter* Splitter;
  QWidget* ToolBar;

private:
  void RenderPreview();
  TShellWindow FShell;
  std::map<THTMLButton, QAction*> FButtons;
};

// The editor on text; on OK text takes the edited source and the result is
// true, on Cancel text is left as it was.
bool ExecuteHTMLEditor(TShellContext context, std::string& text, QWidget* parent = nullptr);
