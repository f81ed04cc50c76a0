#pragma once
// The designer's Templates page: makes the query a template, or lists the
// template queries whose statements and variables it imports (added,
// deleted, moved and applied again) and the extract definition it was built
// from. A template whose definition no longer exists is listed struck out.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QToolButton;
class TShellWindow;
class TVexaQuery;

class TTemplatesPage : public QWidget {
public:
  // designer: the contract of the designer window, which gets the page's commands.
  TTemplatesPage(TShellWindow& designer, QWidget* parent = nullptr);

  void SetQuery(TVexaQuery* query) { FQuery = query; }
  // Fills the page from the query (on entering the page); whether each
  // template's definition still exists is asked as a job.
  void LoadTemplatesPage();
  // The enabled state of one of the page's commands; nothing for any other name.
  std::optional<bool> CommandEnabled(const std::string& name) const;

  // --- Commands
  void IsTemplateClicked();
  // Asks for the template through the template chooser.
  void AddTemplate();
  // Imports the template (the chooser's result); refused when one with its GUID is there.
  void AddTemplate(std::unique_ptr<TVexaQuery> chosen);
  void DeleteTemplate();
  // One place towards the end (step 1) or the start (step -1).
  void MoveTemplate(int step);
  void ChooseExtractDefinition();
  // Reads the templates' definitions as a job, then brings them into the
  // query; done (when given) is told once it has ended.
  void ApplyTemplates(std::function<void()> done = nullptr);

  // The query became, or stopped being, a template: the window's caption changes.
  std::function<void()> OnCaptionChanged;
  // The templates were applied: the statements and the variables are shown again.
  std::function<void()> OnApplied;

  QCheckBox* chkIsTemplate;
  QGroupBox* grpTemplates;
  QListWidget* lstTemplates;
  QLineEdit* edtExtractDef;
  QToolButton* btnExtractDef;

private:
  // The row of each import template, in order (names only: the rows hold no pointers).
  void FillRows();
  TShellWindow& FDesigner;
  TVexaQuery* FQuery = nullptr;
  int FLoadSerial = 0;
};
