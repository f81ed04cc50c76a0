#pragma once
// The output designer's dialogs in tests: a session on the demo setup's
// folders (no login: the dialogs edit a query in memory), a query with a
// grid output, and modal dialogs driven from a timer once they are shown.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "tests/shell/ShellDemoTest.h"
#include "tests/shell/ShellTestSupport.h"

class OutputDialogsTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    if (HasFatalFailure()) return;
    Session = std::make_unique<TShellSession>();
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Diabetes register");
    Grid = static_cast<TQueryOutputGrid*>(Query->GetOutputs().AddNew(otOutputGrid));
  }
  void TearDown() override {
    Query.reset();
    Session.reset();
  }

  TShellContext Context() { return Session->Context(); }

  TOutputObject& AddLabel(int row, int col, const std::string& text) {
    TOutputObject& object = Grid->OutputObjects.AddObject(odtText, row, col, nullptr);
    object.Text = text;
    return object;
  }

  // Runs act on the modal dialog of type T once it is shown (from the event
  // loop the dialog's exec runs); act closes it. A dialog that never shows,
  // or that act leaves open, fails the test instead of hanging it.
  template <class T> static void WhenShown(std::function<void(T&)> act) {
    QTimer::singleShot(0, [act] {
      auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "the expected dialog is not shown";
        if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) other->reject();
        return;
      }
      act(*dialog);
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog was left open";
        dialog->reject();
      }
    });
  }

  static void Choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    list->setCurrentIndex(index);
  }

  std::vector<std::string> Messages() const { return Session->Messages(); }

  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TVexaQuery> Query;
  TQueryOutputGrid* Grid = nullptr;
};
