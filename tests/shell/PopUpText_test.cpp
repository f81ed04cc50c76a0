// The text prompt: OK with text returns it, an empty text is refused with
// "You must enter some text" and the prompt stays open, Cancel keeps the
// text given.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/shell/ShellTestSupport.h"
#include "ui/PopUpText.h"

namespace {

// Runs step with the prompt once it is shown.
void WithPrompt(const std::function<void(TGetTextDlg&)>& step) {
  QTimer::singleShot(0, [step] {
    auto* dialog = dynamic_cast<TGetTextDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, dialog);
    step(*dialog);
  });
}

TEST(TextPrompt, OkEmptyAndCancel) {
  TestApplication();
  TBareShellContext bare;
  TRecordingPrompter& prompter = bare.Prompter;
  std::string text = "first";
  bool stillOpen = false;
  WithPrompt([&](TGetTextDlg& dialog) {
    EXPECT_EQ("Name", dialog.windowTitle().toStdString());
    EXPECT_EQ("Enter a name", dialog.Label->text().toStdString());
    EXPECT_EQ("first", dialog.Edit->text().toStdString());
    EXPECT_EQ(5, dialog.Edit->maxLength());
    SaveScreenshot(dialog, "GetTextDlg");
    dialog.Edit->clear();
    QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    stillOpen = dialog.isVisible();
    QTest::keyClicks(dialog.Edit, "second");
    QTest::mouseClick(dialog.findChild<QPushButton*>("OKButton"), Qt::LeftButton);
  });
  EXPECT_TRUE(ExecuteGetTextDlg(bare.Context(), text, 5, "Name", "Enter a name"));
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(1u, prompter.Entries.size());
  EXPECT_EQ("You must enter some text", prompter.Entries[0].Message);
  EXPECT_EQ("secon", text);

  WithPrompt([](TGetTextDlg& dialog) {
    QTest::keyClicks(dialog.Edit, "zz");
    QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
  });
  EXPECT_FALSE(ExecuteGetTextDlg(bare.Context(), text, 10, "Name", "Enter a name"));
  EXPECT_EQ("secon", text);
}

} // namespace
