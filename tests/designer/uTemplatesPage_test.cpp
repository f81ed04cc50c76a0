// The designer's Templates page: the rows of the import templates (struck
// out when a definition is gone), the moves that are now changes to save,
// a template added twice, the template box that would clear them, and
// Apply bringing a template's current statements into the designer.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <filesystem>

#include "designer/uTemplates.h"
#include "designer/uTemplatesPage.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "tests/designer/DesignerFormSupport.h"
#include "ui/uQtAdapt.h"

namespace {

class TemplatesPageTest : public DesignerFormTest {
protected:
  // A template query written to the query folder; its header is imported
  // into the designer's query.
  void AddTemplate(const std::string& name, const std::vector<std::string>& sql) {
    TVexaQuery definition;
    definition.SetSQLName(name);
    definition.NewGUID();
    definition.IsTemplate = true;
    for (const std::string& text : sql)
      definition.GetStatements().AddNew().SetSQL(text);
    ASSERT_TRUE(definition.SaveToFile(Session->Params->SQLScriptPath + "/" + definition.GetFileName()));
    auto header = std::make_unique<TVexaQuery>();
    header->AssignHeader(definition);
    Form->Query().GetImportTemplates().push_back(std::move(header));
  }
  TTemplatesPage& OpenPage() {
    Form->PageControl->setCurrentIndex(TSQLForm::pgTemplates);
    Settle();
    Form->Shell().UpdateActions();
    return *Form->TemplatesPage;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < Form->TemplatesPage->lstTemplates->count(); ++i) {
      QListWidgetItem* item = Form->TemplatesPage->lstTemplates->item(i);
      rows.push_back(StdStr(item->text()) + (item->font().strikeOut() ? " (gone)" : ""));
    }
    return rows;
  }
  bool Enabled(const char* command) const { return Form->Shell().Action(command)->isEnabled(); }
};

TEST_F(TemplatesPageTest, MovesAreChangesAndAGoneDefinitionIsStruckOut) {
  OpenDesigner({"select 1"});
  AddTemplate("Base", {"select 2"});
  AddTemplate("Extra", {"select 3"});
  std::filesystem::remove(Session->Params->SQLScriptPath + "/" +
                          Form->Query().GetImportTemplates()[1]->GetFileName());
  TTemplatesPage& page = OpenPage();
  EXPECT_EQ((std::vector<std::string>{"Base", "Extra (gone)"}), Rows());
  EXPECT_FALSE(Enabled("ActionDelTemplate"));
  EXPECT_TRUE(Enabled("ActionApplyTemplates"));

  page.lstTemplates->setFocus();
  page.lstTemplates->setCurrentRow(0);
  Form->Shell().UpdateActions();
  EXPECT_FALSE(Enabled("ActionTemplateUp"));
  EXPECT_TRUE(Enabled("ActionTemplateDown"));
  QTest::keyClick(page.lstTemplates, Qt::Key_Down, Qt::ControlModifier);
  Settle();
  EXPECT_EQ((std::vector<std::string>{"Extra (gone)", "Base"}), Rows());
  EXPECT_EQ("Extra", Form->Query().GetImportTemplates()[0]->GetSQLName());
  EXPECT_EQ(1, page.lstTemplates->currentRow());
  EXPECT_TRUE(Form->Modified);

  // The same template again is refused.
  auto again = std::make_unique<TVexaQuery>();
  again->AssignHeader(*Form->Query().GetImportTemplates()[1]);
  page.AddTemplate(std::move(again));
  ASSERT_EQ(1u, Session->Prompter.Entries.size());
  EXPECT_EQ("This template is already used", Session->Prompter.Entries[0].Message);
  EXPECT_EQ(2u, Form->Query().GetImportTemplates().size());

  // Making the query a template would clear them: No keeps them.
  Session->Prompter.Answers = {mrNo};
  QTest::mouseClick(page.chkIsTemplate, Qt::LeftButton);
  EXPECT_FALSE(page.chkIsTemplate->isChecked());
  EXPECT_FALSE(Form->Query().IsTemplate);
  EXPECT_EQ(2u, Form->Query().GetImportTemplates().size());

  page.lstTemplates->setFocus();
  Form->Shell().UpdateActions();
  ASSERT_TRUE(Enabled("ActionDelTemplate"));
  QTest::keyClick(page.lstTemplates, Qt::Key_Delete);
  Settle();
  EXPECT_EQ((std::vector<std::string>{"Extra (gone)"}), Rows());
}

TEST_F(TemplatesPageTest, ApplyBringsTheTemplatesCurrentStatementsIntoTheDesigner) {
  OpenDesigner({"select own"});
  AddTemplate("Base", {"select base 1", "select base 2"});
  Form->Query().GetStatements().GetItem(0)->TemplateGUID = "";
  TTemplatesPage& page = OpenPage();
  bool done = false;
  page.ApplyTemplates([&done] { done = true; });
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  EXPECT_EQ((std::vector<std::string>{"select base 1", "select base 2", "select own"}), SQLOf(Form->Query()));
  EXPECT_EQ(3, Form->FrameStatements->Frame().Grid().model()->rowCount());
  EXPECT_EQ("select base 1", Form->FrameStatements->Frame().Editor().Text());
  EXPECT_TRUE(Form->Modified);
  EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

// A load of the template queries that fails is told, and no chooser opens
// on an empty list as if there were no templates.
TEST_F(TemplatesPageTest, AFailedLoadOfTheTemplatesIsToldAndOpensNoChooser) {
  OpenDesigner({"select 1"});
  TTemplatesPage& page = OpenPage();
  // The session's load of the templates reads a table that is not there.
  Session->Params->Services.LoadTemplateQueries = [](TQuorinParams&) {
    RequiredDataModuleSQL().NewQuery({"select * from NO_SUCH_TEMPLATES"}, {})->Open();
  };
  bool chooserOpened = false;
  WhenDialogOf<TdlgTemplates>([&chooserOpened](TdlgTemplates& chooser) {
    chooserOpened = true;
    chooser.reject();
  });
  page.lstTemplates->setFocus();
  Form->Shell().UpdateActions();
  ASSERT_TRUE(Enabled("ActionAddTemplate"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
  Settle();
  QTest::qWait(50);
  EXPECT_FALSE(chooserOpened);
  const std::vector<std::string> messages = Session->Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(0u, messages.back().find("Unable to load the template queries:\r\n")) << messages.back();
  EXPECT_NE(std::string::npos, messages.back().find("NO_SUCH_TEMPLATES")) << messages.back();
}

} // namespace
