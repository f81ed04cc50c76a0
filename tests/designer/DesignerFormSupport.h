#pragma once
// A whole designer window in tests: a new query of the given statements in a
// designer on the demo setup, shown and active, its first statement current.

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <functional>

#include "designer/uFrameStatements.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "tests/designer/DesignerEditSupport.h"
#include "tests/designer/ModalAnswer.h"
#include "ui/uSessionWork.h"

class DesignerFormTest : public DesignerEditTest {
protected:
  void TearDown() override {
    Settle();
    delete Form;
    Settle();
    DesignerEditTest::TearDown();
  }
  TSQLForm& OpenDesigner(const std::vector<std::string>& sql) {
    Form = new TSQLForm(Session->Context());
    Form->setAttribute(Qt::WA_DeleteOnClose, false);
    Form->OpenQuery(true, "Designer test");
    TVexaQuery& query = Form->Query();
    query.GetStatements().Clear();
    for (const std::string& text : sql)
      query.GetStatements().AddNew().SetSQL(text);
    query.SetCurrentStatementQuiet(0);
    Form->FrameStatements->Reload();
    Form->Modified = false;
    Form->show();
    Form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form));
    Editor().setFocus();
    return *Form;
  }
  TSQLEditor& Editor() const { return Form->FrameStatements->Frame().Editor(); }

  TSQLForm* Form = nullptr;
};
