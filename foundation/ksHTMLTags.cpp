/*
 * Edits HTML as plain text, by searching for tag strings around the caret; there is no parser and
 * no state between calls. HTMLButtonTags supplies the strings, HTMLInsideTagPair decides whether
 * the caret lies in such a pair, and HTMLApplyButton uses that answer to wrap the selection,
 * remove the pair or insert a single tag. Positions are clamped to the text before they are used
 * to edit it.
 */
#include "foundation/ksHTMLTags.h"

#include <algorithm>

namespace {

constexpr std::size_t npos = std::string::npos;

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so a match
// doesn't depend on the locale.
char Fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool MatchesAt(const std::string& text, std::size_t at, const std::string& what) {
  // An empty string matches nowhere, and the bounds test keeps the loop inside the text.
  if (what.empty() || at + what.size() > text.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (Fold(text[at + i]) != Fold(what[i])) return false;
  return true;
}

// First occurrence of what in text[from, to), ignoring case; npos when none.
std::size_t FindText(const std::string& text, const std::string& what, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  if (what.empty() || what.size() > to) return npos;
  for (std::size_t at = from; at + what.size() <= to; ++at)
    if (MatchesAt(text, at, what)) return at;
  return npos;
}

// The start of the last open lying wholly before caret with no close after
// it before the caret; npos when none.
std::size_t OpenBeforeCaret(const std::string& text, std::size_t caret, const std::string& open,
                            const std::string& close) {
  if (open.size() > caret) return npos;
  // The scan starts at caret - open.size(), the last place where open still ends at or before the
  // caret, and runs down to 0. The decrement inside the test lets the unsigned index stop there
  // without wrapping.
  for (std::size_t at = caret - open.size() + 1; at-- > 0;) {
    if (!MatchesAt(text, at, open)) continue;
    // Only the nearest open counts: once it is found closed, the search ends and earlier ones are
    // not tried.
    return FindText(text, close, at + open.size(), caret) == npos ? at : npos;
  }
  return npos;
}

const THTMLButton Alignments[] = {THTMLButton::AlignLeft, THTMLButton::AlignCentre, THTMLButton::AlignRight};

} // namespace

// Tags are matched as whole strings, so "<B>" does not match "<BR>", nor a B tag with attributes.
// Link's Open has no '>', which other functions test for to know that the tag continues; its
// trailing blank keeps "<ABBR>" from matching.
THTMLTagPair HTMLButtonTags(THTMLButton button) {
  switch (button) {
  case THTMLButton::Bold:
    return {"<B>", "</B>"};
  case THTMLButton::Italic:
    return {"<I>", "</I>"};
  case THTMLButton::Underline:
    return {"<U>", "</U>"};
  case THTMLButton::AlignLeft:
    return {"<P align=\"left\">", "</P>"};
  case THTMLButton::AlignCentre:
    return {"<P align=\"center\">", "</P>"};
  case THTMLButton::AlignRight:
    return {"<P align=\"right\">", "</P>"};
  case THTMLButton::Link:
    return {"<A ", "</A>"};
  case THTMLButton::NumberedList:
    return {"<OL>", "</OL>"};
  case THTMLButton::UnorderedList:
    return {"<UL>", "</UL>"};
  case THTMLButton::LineBreak:
    break;
  }
  return {"<BR>", ""};
}

std::string HTMLLinkOpenTag(const std::string& address) {
  // The address is the user's text: a quote in it would end the attribute
  // and let the rest become markup of the description.
  std::string escaped;
  // Escaping '>' also lets HTMLRemoveTagPair take the first '>' after "<A " as the end of the tag.
  // An address that is already escaped is escaped again: "&amp;" becomes "&amp;amp;".
  for (char c : address) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    default:
      escaped += c;
    }
  }
  return "<A href=\"" + escaped + "\">";
}

bool HTMLInsideTagPair(const std::string& text, std::size_t caret, const std::string& open,
                       const std::string& close) {
  caret = std::min(caret, text.size());
  if (OpenBeforeCaret(text, caret, open, close) == npos) return false;
  if (open.find('>') == npos && text.find('>') >= caret) return false;
  const std::size_t closeAt = FindText(text, close, caret, text.size());
  if (closeAt == npos) return false;
  const std::size_t openAt = FindText(text, open, caret, text.size());
  // A new open before the next close means that close belongs to the later pair. In "<B>a c
  // <B>d</B>" with the caret at 5, the close is at 11 but another open is at 7, so the caret is
  // not inside.
  return openAt == npos || closeAt < openAt;
}

void HTMLWrapSelection(THTMLEditText& edit, const std::string& open, const std::string& close) {
  const std::size_t start = std::min(edit.SelStart, edit.Text.size());
  const std::size_t end = std::min(start + edit.SelLength, edit.Text.size());
  // The close goes in first, because inserting at start would shift end. Wrapping the "b" of "abc"
  // in bold gives "a<B>b</B>c", with SelStart moving from 1 to 4.
  edit.Text.insert(end, close);
  edit.Text.insert(start, open);
  edit.SelStart = start + open.size();
  edit.SelLength = end - start;
}

bool HTMLRemoveTagPair(THTMLEditText& edit, const std::string& open, const std::string& close) {
  const std::size_t caret = std::min(edit.SelStart, edit.Text.size());
  const std::size_t openAt = OpenBeforeCaret(edit.Text, caret, open, close);
  if (openAt == npos) return false;
  std::size_t openLength = open.size();
  if (open.find('>') == npos) {
    // A link's address goes with its opening tag.
    const std::size_t tagEnd = edit.Text.find('>', openAt + open.size());
    openLength = (tagEnd == npos ? edit.Text.size() : tagEnd + 1) - openAt;
  }
  edit.Text.erase(openAt, openLength);
  // After the erase, openAt is where the pair's content begins, so the search starts there. With
  // no close left, the opening tag alone is removed and the result is still true.
  const std::size_t closeAt = FindText(edit.Text, close, openAt, edit.Text.size());
  if (closeAt != npos) edit.Text.erase(closeAt, close.size());
  // The selection keeps its text: it moves back by what went before it.
  const std::size_t removedBefore = std::min(openLength, caret - openAt);
  edit.SelStart = caret - removedBefore;
  edit.SelLength = std::min(edit.SelLength, edit.Text.size() - edit.SelStart);
  return true;
}

void HTMLInsertAtCaret(THTMLEditText& edit, const std::string& text) {
  const std::size_t caret = std::min(edit.SelStart, edit.Text.size());
  edit.Text.insert(caret, text);
  edit.SelStart = caret + text.size();
  edit.SelLength = 0;
}

bool HTMLLinkButtonRemoves(const THTMLEditText& edit) {
  // This is the same test HTMLApplyButton makes for Link, so the two agree as long as the text and
  // caret are unchanged between the calls.
  const THTMLTagPair tags = HTMLButtonTags(THTMLButton::Link);
  return HTMLInsideTagPair(edit.Text, edit.SelStart, tags.Open, tags.Close);
}

void HTMLApplyButton(THTMLEditText& edit, THTMLButton button, const std::string& linkAddress) {
  const THTMLTagPair tags = HTMLButtonTags(button);
  const auto inside = [&edit](const THTMLTagPair& pair) {
    return HTMLInsideTagPair(edit.Text, edit.SelStart, pair.Open, pair.Close);
  };
  switch (button) {
  case THTMLButton::Bold:
  case THTMLButton::Italic:
  case THTMLButton::Underline:
    if (inside(tags))
      HTMLRemoveTagPair(edit, tags.Open, tags.Close);
    else
      HTMLWrapSelection(edit, tags.Open, tags.Close);
    return;
  case THTMLButton::Link:
    if (inside(tags))
      HTMLRemoveTagPair(edit, tags.Open, tags.Close);
    else if (!linkAddress.empty())
      HTMLWrapSelection(edit, HTMLLinkOpenTag(linkAddress), tags.Close);
    return;
  case THTMLButton::NumberedList:
  case THTMLButton::UnorderedList:
    // Without a selection the button adds a list item, even when the caret is already in a list;
    // the list tags themselves are added or removed only with a selection.
    if (edit.SelLength == 0)
      HTMLInsertAtCaret(edit, "<LI>");
    else if (inside(tags))
      HTMLRemoveTagPair(edit, tags.Open, tags.Close);
    else
      HTMLWrapSelection(edit, tags.Open, tags.Close);
    return;
  case THTMLButton::AlignLeft:
  case THTMLButton::AlignCentre:
  case THTMLButton::AlignRight:
    // The other alignments go before the new one is wrapped round the selection. Each removal
    // changes the text and caret, and inside reads them afresh through its reference.
    for (THTMLButton other : Alignments) {
      if (other == button) continue;
      const THTMLTagPair pair = HTMLButtonTags(other);
      if (inside(pair)) HTMLRemoveTagPair(edit, pair.Open, pair.Close);
    }
    HTMLWrapSelection(edit, tags.Open, tags.Close);
    return;
  case THTMLButton::LineBreak:
    HTMLInsertAtCaret(edit, tags.Open);
    return;
  }
}

std::set<THTMLButton> HTMLPressedButtons(const std::string& text, std::size_t caret) {
  std::set<THTMLButton> pressed;
  // Each button is tested on its own, so nested pairs all show: in "<B><I>x</I></B>" with the
  // caret at 6, both Bold and Italic are pressed.
  for (THTMLButton button : {THTMLButton::Bold, THTMLButton::Italic, THTMLButton::Underline,
                             THTMLButton::AlignLeft, THTMLButton::AlignCentre, THTMLButton::AlignRight,
                             THTMLButton::Link, THTMLButton::NumberedList, THTMLButton::UnorderedList}) {
    const THTMLTagPair tags = HTMLButtonTags(button);
    if (HTMLInsideTagPair(text, caret, tags.Open, tags.Close)) pressed.insert(button);
  }
  return pressed;
}
