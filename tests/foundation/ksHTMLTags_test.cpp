/*
 * Drives the editor's tag buttons from tables of marked-up strings. Parse splits such a string
 * into plain text and a selection, HTMLApplyButton changes both in place, and Marked writes them
 * back, so one string comparison covers text and selection together. The second table passes just
 * the text and caret offset to HTMLPressedButtons and compares the resulting set of buttons.
 */
#include "foundation/ksHTMLTags.h"

#include <gtest/gtest.h>

namespace {

// The editor's state written as text: "[" and "]" around the selection, or
// "|" at the caret when nothing is selected.
THTMLEditText Parse(const std::string& marked) {
  THTMLEditText edit;
  for (char c : marked) {
    if (c == '|' || c == '[') {
      // Text holds no markers, so its size is the true offset: "x[abc]y" gives SelStart 1, and at
      // "]" the size is 4, so SelLength is 3.
      edit.SelStart = edit.Text.size();
    } else if (c == ']') {
      edit.SelLength = edit.Text.size() - edit.SelStart;
    } else {
      edit.Text += c;
    }
  }
  return edit;
}

std::string Marked(const THTMLEditText& edit) {
  std::string text = edit.Text;
  if (edit.SelLength == 0) return text.insert(edit.SelStart, "|");
  // The closing bracket goes in first; inserting "[" before it would move the end of the selection
  // by one.
  text.insert(edit.SelStart + edit.SelLength, "]");
  return text.insert(edit.SelStart, "[");
}

struct TButtonCase {
  // Becomes part of the gtest test name, so it must be unique in its table and free of spaces and
  // punctuation.
  const char* Name;
  const char* Before;
  THTMLButton Button;
  // Matters to the Link button; the other rows pass an empty string. Link with an empty address
  // leaves unlinked text alone but still removes an enclosing link.
  const char* Address;
  const char* After;
};

// A pair around the selection is removed whatever its case, otherwise upper-case tags are added.
// The list buttons insert a lone <LI> at a bare caret, and an alignment replaces the enclosing one
// instead of nesting in it.
const TButtonCase ButtonCases[] = {
    {"BoldWrapsSelection", "x[abc]y", THTMLButton::Bold, "", "x<B>[abc]</B>y"},
    {"BoldInsideRemovesPair", "x<B>[abc]</B>y", THTMLButton::Bold, "", "x[abc]y"},
    {"BoldCaretInsideRemovesPair", "<B>a|bc</B>", THTMLButton::Bold, "", "a|bc"},
    {"BoldEmptySelectionInsertsBothTags", "ab|", THTMLButton::Bold, "", "ab<B>|</B>"},
    {"BoldAfterClosedPairWrapsAgain", "<B>a</B> [b]", THTMLButton::Bold, "", "<B>a</B> <B>[b]</B>"},
    {"LowerCaseBoldIsRemoved", "<b>[abc]</b>", THTMLButton::Bold, "", "[abc]"},
    {"MixedCaseItalicIsRemoved", "<i>[abc]</I>", THTMLButton::Italic, "", "[abc]"},
    {"UnderlineIsNotConfusedWithList", "<UL>[abc]</UL>", THTMLButton::Underline, "", "<UL><U>[abc]</U></UL>"},
    {"LinkWrapsWithAddress", "[abc]", THTMLButton::Link, "http://example.org/a",
     "<A href=\"http://example.org/a\">[abc]</A>"},
    {"LinkAddressIsEscaped", "[abc]", THTMLButton::Link, "x\" onclick=\"y<b>&",
     "<A href=\"x&quot; onclick=&quot;y&lt;b&gt;&amp;\">[abc]</A>"},
    {"LinkRemovedWithItsAddress", "<A href=\"http://example.org\">[abc]</A>", THTMLButton::Link, "", "[abc]"},
    {"LowerCaseLinkRemovedWithItsAddress", "x<a href=\"mailto:a@b\">a|bc</a>y", THTMLButton::Link, "",
     "xa|bcy"},
    {"LinkWithoutAddressDoesNothing", "[abc]", THTMLButton::Link, "", "[abc]"},
    {"NumberedListEmptySelectionInsertsItem", "a|b", THTMLButton::NumberedList, "", "a<LI>|b"},
    {"UnorderedListEmptySelectionInsertsItem", "|", THTMLButton::UnorderedList, "", "<LI>|"},
    {"NumberedListWrapsSelection", "[one]", THTMLButton::NumberedList, "", "<OL>[one]</OL>"},
    {"UnorderedListInsideRemovesPair", "<ul>[<LI>one]</ul>", THTMLButton::UnorderedList, "", "[<LI>one]"},
    {"AlignRightWraps", "[abc]", THTMLButton::AlignRight, "", "<P align=\"right\">[abc]</P>"},
    {"AlignRightReplacesCentre", "<P align=\"center\">[abc]</P>", THTMLButton::AlignRight, "",
     "<P align=\"right\">[abc]</P>"},
    {"AlignLeftReplacesLowerCaseRight", "<p ALIGN=\"right\">[abc]</p>", THTMLButton::AlignLeft, "",
     "<P align=\"left\">[abc]</P>"},
    {"LineBreakInsertsAtCaret", "a|b", THTMLButton::LineBreak, "", "a<BR>|b"},
};

class HTMLButtonTest : public ::testing::TestWithParam<TButtonCase> {};

TEST_P(HTMLButtonTest, ChangesTextAndSelection) {
  THTMLEditText edit = Parse(GetParam().Before);
  HTMLApplyButton(edit, GetParam().Button, GetParam().Address);
  EXPECT_EQ(GetParam().After, Marked(edit));
}

INSTANTIATE_TEST_SUITE_P(Buttons, HTMLButtonTest, ::testing::ValuesIn(ButtonCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TPressedCase {
  const char* Name;
  const char* Text; // with "|" at the caret
  std::set<THTMLButton> Pressed;
};

// A caret at the outer edge of a pair counts as outside it, and a tag that is never closed presses
// nothing.
const TPressedCase PressedCases[] = {
    {"Plain", "ab|c", {}},
    {"InsideBold", "<B>a|b</B>", {THTMLButton::Bold}},
    {"AfterBold", "<B>ab</B>|", {}},
    {"BeforeBold", "|<B>ab</B>", {}},
    {"NestedBoldItalicLowerCase", "<b><i>a|</i></b>", {THTMLButton::Bold, THTMLButton::Italic}},
    {"InsideLinkText", "<A href=\"x\">a|b</A>", {THTMLButton::Link}},
    {"InsideCentredList",
     "<P align=\"center\"><OL><LI>a|</OL></P>",
     {THTMLButton::AlignCentre, THTMLButton::NumberedList}},
    {"UnclosedBold", "<B>a|b", {}},
};

class HTMLPressedTest : public ::testing::TestWithParam<TPressedCase> {};

TEST_P(HTMLPressedTest, FollowsTheCaret) {
  const THTMLEditText edit = Parse(GetParam().Text);
  EXPECT_EQ(GetParam().Pressed, HTMLPressedButtons(edit.Text, edit.SelStart));
}

INSTANTIATE_TEST_SUITE_P(Caret, HTMLPressedTest, ::testing::ValuesIn(PressedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The second press undoes the first because the selection stays on "abc": its start goes from 4 to
// 7 when <B> is added, and back to 4.
TEST(HTMLTags, BoldTwiceRestoresTheText) {
  THTMLEditText edit = Parse("say [abc] now");
  HTMLApplyButton(edit, THTMLButton::Bold);
  HTMLApplyButton(edit, THTMLButton::Bold);
  EXPECT_EQ("say [abc] now", Marked(edit));
}

} // namespace
