#pragma once
// The tag operations of the HTML description editor, on the editor's text
// and selection: wrapping the selection in a tag pair, removing the pair the
// caret is in, and which formatting the caret is inside. Positions are
// 0-based byte offsets into UTF-8 text; tag names compare ignoring ASCII
// case, so descriptions written by hand in lower case work the same.

#include <set>
#include <string>

// The editor's text with its selection (start and length in bytes). The
// caret is the selection's start.
struct THTMLEditText {
  std::string Text;
  std::size_t SelStart = 0;
  std::size_t SelLength = 0;
};

// The editor's toolbar buttons.
enum class THTMLButton {
  Bold,
  Italic,
  Underline,
  AlignLeft,
  AlignCentre,
  AlignRight,
  Link,
  NumberedList,
  UnorderedList,
  LineBreak,
};

// The opening and closing tags a button writes ("<B>" and "</B>" ...). A
// link's opening tag is recognised by "<A " alone; its closing is "</A>".
struct THTMLTagPair {
  std::string Open;
  std::string Close;
};
THTMLTagPair HTMLButtonTags(THTMLButton button);

// The opening tag of a link to address: the address between double quotes,
// with the characters that would end the attribute or the tag escaped.
std::string HTMLLinkOpenTag(const std::string& address);

// The caret at position caret of text is inside the pair open ... close.
bool HTMLInsideTagPair(const std::string& text, std::size_t caret, const std::string& open,
                       const std::string& close);

// Inserts open before the selection and close after it; the selection
// covers the same text as before.
void HTMLWrapSelection(THTMLEditText& edit, const std::string& open, const std::string& close);

// Removes the pair the caret is in: the nearest open before the caret with
// no close between (a link's address with it), then the first close after
// it. The selection keeps its text and length. False when there was no
// opening tag to remove.
bool HTMLRemoveTagPair(THTMLEditText& edit, const std::string& open, const std::string& close);

// Inserts text at the caret and leaves the caret after it.
void HTMLInsertAtCaret(THTMLEditText& edit, const std::string& text);

// What a button does to the text. For Link, linkAddress is the address the
// user gave when the caret is not inside a link (nothing happens when it is
// empty then); inside a link the link is removed.
void HTMLApplyButton(THTMLEditText& edit, THTMLButton button, const std::string& linkAddress = {});

// The link button removes a link here (it asks for no address).
bool HTMLLinkButtonRemoves(const THTMLEditText& edit);

// The buttons shown pressed for the caret's place (Line break never is).
std::set<THTMLButton> HTMLPressedButtons(const std::string& text, std::size_t caret);
