#pragma once
// The designer's search and replace pane ("Query Edit Wizard"): finds text
// through every statement of the query, forwards or backwards from the
// caret, and replaces it one occurrence at a time or in all the statements
// selected in the grid. It docks at the right of the designer and shows one
// of its two frames (search or replace) at a time; the designer's "Search
// for text" and "Replace text" buttons open and close it.

#include <QDockWidget>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolBar;
class TFrameStatements;
class TSQLForm;
class TShellWindow;
class TVexaQuery;

// Puts a used text at the top of a combo's list unless the list already
// holds it (letter case ignored).
void AddToHistory(QComboBox& combo, const QString& text);

// The last occurrence of text (letter case ignored) that starts before the
// 1-based position in statement statementIndex, else the last one in the
// statements before it, nearest first; on a hit statementIndex and position
// give it.
bool FindBackwardsInStatements(const TVexaQuery& query, const std::string& text, int& statementIndex,
                               int& position);

class TfrmQueryWizards;

// The search frame: the text, its direction and the result of the last search.
class TqWizSearchFrame : public QWidget {
public:
  TqWizSearchFrame(TfrmQueryWizards& owner, QWidget* parent);

  QComboBox* cbSearch;
  QRadioButton* rbForwards;
  QRadioButton* rbBackwards;
  QPushButton* btnSearch;
  QWidget* pnlResult;
  QLabel* lblResult;
  QPushButton* btnHelp;

  // The combo focused, "Search" enabled with a text, the result hidden.
  void Attach();
  // The search in the chosen direction, or backwards when asked.
  void Search();
  void Search(bool backwards);

private:
  void TextChanged();
  TfrmQueryWizards& FOwner;
};

// The replace frame: the texts, the rename and replace-all choices.
class TqWizReplaceFrame : public QWidget {
public:
  TqWizReplaceFrame(TfrmQueryWizards& owner, QWidget* parent);

  QComboBox* cbSearch;
  QComboBox* cbReplace;
  QCheckBox* chkRenameFields;
  QCheckBox* chkReplaceAll;
  QPushButton* btnReplace;
  QPushButton* btnHelp;

  void Attach();
  void Replace();

private:
  void TextChanged();
  TfrmQueryWizards& FOwner;
};

class TfrmQueryWizards : public QDockWidget {
public:
  enum TWizardPage { wpSearch = 0, wpReplace = 1 };

  // designer: the contract of the designer window; frame: its Edit page.
  TfrmQueryWizards(TShellWindow& designer, TFrameStatements& frame, QWidget* parent = nullptr);

  TShellWindow& Designer() const { return FDesigner; }
  TFrameStatements& Frame() const { return FFrame; }

  // Shows the page's frame (its search combo focused) and the mode to match.
  void ShowPage(int page);
  int Page() const { return FPage; }

  // The designer's Edit page is the one shown (searches do nothing else).
  std::function<bool()> EditPageActive;
  // The mode combo chose the other page: the designer presses its button
  // for it and shows that page.
  std::function<void(int page)> OnPageChosen;
  // The pane was hidden: the designer releases its buttons.
  std::function<void()> OnHidden;

  QComboBox* cbMode;
  TqWizSearchFrame* SearchFrame;
  TqWizReplaceFrame* ReplaceFrame;

  // The editor's selected text equals text (letter case ignored).
  bool SelectionIs(const QString& text) const;
  // Makes the statement current and selects length bytes from the 1-based
  // position in its SQL, the editor focused.
  void SelectHit(int statementIndex, int position, int length);
  void ShowHelp();

protected:
  void hideEvent(QHideEvent* event) override;

private:
  void KeepSelectionShown(bool keep);
  TShellWindow& FDesigner;
  TFrameStatements& FFrame;
  int FPage = -1;
};

// The pane in a designer window: its commands "Search for text" (Find) and
// "Replace text" (Replace) that open and close it, "Search again"
// (FindNext) and "Search backwards" (FindPrevious), listed in the Edit menu
// and on the toolbar.
TfrmQueryWizards* InstallQueryWizards(TSQLForm& form, QMenu* editMenu, QToolBar* bar);
