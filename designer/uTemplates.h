#pragma once
// The template chooser: the names of the template queries; OK hands back a
// new query holding the chosen template's header.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/uShellWindow.h"

class IPrompter;
class QLabel;
class QListWidget;
class TQuorinParams;
struct TShellContext;
class TVexaQuery;

class TdlgTemplates : public QDialog {
public:
  // templates: the template queries to offer (not owned; they outlive the dialog).
  TdlgTemplates(TShellContext context, std::vector<TVexaQuery*> templates, QWidget* parent = nullptr);

  QListWidget* lbTemplates;
  // Shown in place of the list when there is no template query, saying how one is made.
  QLabel* lblNoTemplates;
  void OKButtonClick();
  // The chosen template's header in a new query (after OK).
  std::unique_ptr<TVexaQuery> Result;

private:
  TShellWindow FShell;
  IPrompter& FPrompter;
  std::vector<TVexaQuery*> FTemplates;
};

// The template queries of the session, reloaded by name, read by a job of the
// session's work service; done is told them on receiver's thread. A load that
// fails is told to the user, and done is not told.
void LoadTemplateQueries(const TShellContext& context, QObject* receiver,
                         std::function<void(std::vector<TVexaQuery*> templates)> done);

// True with query holding a new query (the caller's) with the chosen
// template's header; templates as LoadTemplateQueries gives them.
bool ExecuteTemplatesDlg(const TShellContext& context, const std::vector<TVexaQuery*>& templates,
                         std::unique_ptr<TVexaQuery>& query, QWidget* parent = nullptr);
