// The description's HTML editor driven with its keys: the buttons over a
// selection (which stays on the same text), the link prompt and its escaped
// address, the list button without a selection, the alignment that replaces
// another, the pressed buttons at the caret, Cancel, and a preview that loads
// nothing.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include "designer/uHTMLDescEditor.h"
#include "tests/designer/DesignerFormSupport.h"
#include "ui/PopUpText.h"
#include "ui/uQtAdapt.h"

namespace {

class HTMLEditorTest : public DesignerEditTest {
protected:
  void SetUp() override {
    DesignerEditTest::SetUp();
    if (HasFatalFailure()) return;
    Editor = std::make_unique<Thtmleditor>(Session->Context());
    Editor->show();
    Editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Editor.get()));
  }
  void TearDown() override {
    Editor.reset();
    DesignerEditTest::TearDown();
  }
  // The memo holding text with the characters from..from+length selected.
  void Select(const std::string& text, int from, int length) {
    Editor->SetText(text);
    QTextCursor cursor = Editor->Memo->textCursor();
    cursor.setPosition(from);
    cursor.setPosition(from + length, QTextCursor::KeepAnchor);
    Editor->Memo->setTextCursor(cursor);
    Editor->Memo->setFocus();
  }
  void Press(const QKeySequence& key) { QTest::keySequence(Editor->Memo, key); }
  std::string Text() const { return Editor->Text(); }
  std::string Selected() const { return StdStr(Editor->Memo->textCursor().selectedText()); }
  bool Pressed(THTMLButton button) const { return Editor->Button(button)->isChecked(); }

  std::unique_ptr<Thtmleditor> Editor;
};

TEST_F(HTMLEditorTest, BoldWrapsTheSelectionAndTakesItsTagsOffAgain) {
  Select("x é abc y", 4, 3);
  Press(QKeySequence::Bold);
  EXPECT_EQ("x é <B>abc</B> y", Text());
  EXPECT_EQ("abc", Selected());
  EXPECT_TRUE(Pressed(THTMLButton::Bold));
  Press(QKeySequence::Bold);
  EXPECT_EQ("x é abc y", Text());
  EXPECT_EQ("abc", Selected());
  EXPECT_FALSE(Pressed(THTMLButton::Bold));
  // Each change is one undo step.
  Press(QKeySequence::Undo);
  EXPECT_EQ("x é <B>abc</B> y", Text());
}

TEST_F(HTMLEditorTest, TheLinkAsksForItsAddressWhichCannotEndTheTag) {
  Select("see abc here", 4, 3);
  const std::string address = "http://example.org/?a=\"x\" onclick=\"y\"";
  WhenDialog([&address](QDialog& dialog) {
    EXPECT_EQ("Anchor", StdStr(dialog.windowTitle()));
    auto* edit = dialog.findChild<QLineEdit*>();
    ASSERT_NE(nullptr, edit);
    QTest::keyClicks(edit, QStr(address));
    QTest::keyClick(edit, Qt::Key_Return);
  });
  Editor->Button(THTMLButton::Link)->trigger();
  EXPECT_EQ("see " + HTMLLinkOpenTag(address) + "abc</A> here", Text());
  EXPECT_EQ(std::string::npos, Text().find("\" onclick")) << Text();
  EXPECT_EQ("abc", Selected());
  EXPECT_TRUE(Pressed(THTMLButton::Link));
  EXPECT_EQ(Editor->Memo, Editor->focusWidget());

  // Inside the link the button takes it off, address and all, asking nothing.
  Editor->Button(THTMLButton::Link)->trigger();
  EXPECT_EQ("see abc here", Text());

  // A prompt cancelled changes nothing.
  WhenDialog([](QDialog& dialog) { dialog.reject(); });
  Editor->Button(THTMLButton::Link)->trigger();
  EXPECT_EQ("see abc here", Text());
}

TEST_F(HTMLEditorTest, ListsAlignmentAndTheButtonsPressedAtTheCaret) {
  Select("one two", 3, 0);
  Editor->Button(THTMLButton::UnorderedList)->trigger();
  EXPECT_EQ("one<LI> two", Text());

  Select("<P align=\"center\">abc</P>", 18, 3);
  EXPECT_TRUE(Pressed(THTMLButton::AlignCentre));
  Editor->Button(THTMLButton::AlignRight)->trigger();
  EXPECT_EQ("<P align=\"right\">abc</P>", Text());
  EXPECT_EQ("abc", Selected());
  EXPECT_TRUE(Pressed(THTMLButton::AlignRight));
  EXPECT_FALSE(Pressed(THTMLButton::AlignCentre));

  // Moving the caret with the keys shows the formatting where it stands.
  Select("<I>in</I> out", 4, 0);
  EXPECT_TRUE(Pressed(THTMLButton::Italic));
  QTest::keyClick(Editor->Memo, Qt::Key_End);
  EXPECT_FALSE(Pressed(THTMLButton::Italic));
}

TEST_F(HTMLEditorTest, CancelKeepsTheTextAndThePreviewLoadsNothing) {
  Editor.reset();
  std::string description = "<B>kept</B>\r\nsecond line";
  WhenDialog([](QDialog& dialog) {
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
    ASSERT_NE(nullptr, memo);
    QTest::keyClicks(memo, "typed");
    dialog.reject();
  });
  EXPECT_FALSE(ExecuteHTMLEditor(Session->Context(), description));
  EXPECT_EQ("<B>kept</B>\r\nsecond line", description);

  WhenDialog([](QDialog& dialog) {
    auto* memo = dialog.findChild<QPlainTextEdit*>("Memo");
    ASSERT_NE(nullptr, memo);
    memo->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo, " changed");
    dialog.accept();
  });
  EXPECT_TRUE(ExecuteHTMLEditor(Session->Context(), description));
  EXPECT_EQ("<B>kept</B>\r\nsecond line changed", description);

  THTMLViewer viewer;
  for (const char* url : {"file:///etc/hostname", "http://example.org/a.png", "images/local.png"})
    EXPECT_FALSE(viewer.loadResource(QTextDocument::ImageResource, QUrl(url)).isValid()) << url;
}

} // namespace
