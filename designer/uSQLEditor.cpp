/*
 * Keeps an SQL text in a Qt document and, beside it, the same text as UTF-8 bytes with CR LF line
 * ends, plus the byte at which each block starts. Each text change rebuilds that copy, works out
 * which bytes differ, has the colouring brought up to date and redraws the affected blocks. Colour
 * runs, tokens and error columns are given in bytes while Qt counts UTF-16 units, so the
 * conversion methods stand between the two and depend on the copy being current. The current line,
 * matching brace, error mark and Ctrl+hover underline are drawn apart from the colouring, as extra
 * selections rebuilt together.
 */
#include "designer/uSQLEditor.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "ui/uShellWindow.h"

namespace {

// The number of UTF-8 bytes one character of the document takes in the
// stored text (a line separator inside a block is stored as CR LF).
int StoredBytes(const QString& text, int& i) {
  const char16_t c = text.at(i).unicode();
  if (c == 0x2028 || c == 0x2029) return 2;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // For a surrogate pair i is left on the second half, so the caller's own increment steps past
  // the whole character. The sizes must agree with what BuildStored writes, or each position after
  // the character shifts.
  if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
    ++i;
    return 4;
  }
  return 3;
}

// Mixes channel by channel: amount 0 gives base, 1 gives over. White with black at 0.25 is a light
// grey of 0.75 per channel. The result is opaque, as no alpha is passed on.
QColor Blend(const QColor& base, const QColor& over, double amount) {
  return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - amount) + over.redF() * amount),
                          static_cast<float>(base.greenF() * (1 - amount) + over.greenF() * amount),
                          static_cast<float>(base.blueF() * (1 - amount) + over.blueF() * amount));
}

// The strip left of the text. It holds no state of its own: the editor sets its geometry, scrolls
// it and paints it, and owns it as its Qt parent.
class TLineNumberArea : public QWidget {
public:
  explicit TLineNumberArea(TSQLEditor& editor) : QWidget(&editor), FEditor(editor) {}
  QSize sizeHint() const override { return {FEditor.LineNumberAreaWidth(), 0}; }

protected:
  void paintEvent(QPaintEvent* event) override { FEditor.PaintLineNumbers(event); }

private:
  TSQLEditor& FEditor;
};

bool IsOpenBrace(QChar c) {
  return c == u'(' || c == u'[';
}
bool IsCloseBrace(QChar c) {
  return c == u')' || c == u']';
}
// To be called with one of the four braces: whatever is not matched above, not just ']', yields
// '['.
QChar Partner(QChar c) {
  switch (c.unicode()) {
  case u'(':
    return u')';
  case u')':
    return u'(';
  case u'[':
    return u']';
  default:
    return u'[';
  }
}

} // namespace

// --- TSQLHighlighter

TSQLHighlighter::TSQLHighlighter(TSQLEditor& editor)
    : QSyntaxHighlighter(editor.document()), FEditor(editor) {}

// The formats already set hold the old colours, so each block must be formatted again.
void TSQLHighlighter::SetStyle(const TSQLEditorStyle& style) {
  FStyle = style;
  rehighlight();
}

void TSQLHighlighter::highlightBlock(const QString& text) {
  const int number = currentBlock().blockNumber();
  const std::vector<int>& blocks = FEditor.FBlockBytes;
  // A block the byte table does not cover is left without formats rather than read past the
  // table's end.
  if (number < 0 || number >= static_cast<int>(blocks.size())) return;
  const int blockStart = blocks[static_cast<std::size_t>(number)];
  // Except for the last block, the end takes in the CR LF that follows the text. A run reaching
  // into those two bytes is cut at the block's last character by charOf.
  const int blockEnd = number + 1 < static_cast<int>(blocks.size())
                           ? blocks[static_cast<std::size_t>(number) + 1]
                           : static_cast<int>(FEditor.FStored.size());
  const std::vector<TSQLColourRun>& runs = FEditor.FColouring.Runs;
  // Finds the first run that ends after the block's start, which needs the runs in ascending order
  // without overlap. For a block at byte 10, a run of bytes 0 to 7 is skipped, while one starting
  // at 8 with length 5 is kept and clipped to begin at 10.
  auto run = std::lower_bound(runs.begin(), runs.end(), blockStart,
                              [](const TSQLColourRun& r, int at) { return r.Start + r.Length <= at; });
  // Walk the block's characters and bytes together, one run after another.
  int charIndex = 0;
  int byte = blockStart;
  // Moves forward and never back, so the targets must ascend; the whole block is then walked once
  // however many runs it has. In "é=1" the target byte 2 gives character 1, as é takes two bytes.
  auto charOf = [&](int target) {
    while (byte < target && charIndex < text.size()) {
      int i = charIndex;
      byte += StoredBytes(text, i);
      charIndex = i + 1;
    }
    return charIndex;
  };
  for (; run != runs.end() && run->Start < blockEnd; ++run) {
    // Text without a format is drawn in the palette's text colour, which SetStyle sets to the
    // style's font colour.
    if (run->Kind == TSQLColourKind::Font) continue;
    const int from = charOf(std::max(run->Start, blockStart));
    const int to = charOf(std::min(run->Start + run->Length, blockEnd));
    if (to > from) setFormat(from, to - from, FEditor.ColourOf(run->Kind));
  }
}

// --- TSQLEditor

TSQLEditor::TSQLEditor(QWidget* parent)
    : QPlainTextEdit(parent), FLineNumberArea(new TLineNumberArea(*this)) {
  setObjectName("SQLEdit");
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTabChangesFocus(false);
  // Moves without a button pressed reach the editor (the Ctrl+hover underline).
  viewport()->setMouseTracking(true);
  // The colouring follows each change before the highlighter redraws the
  // changed blocks, so this connection is made before the highlighter's.
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) { DocumentChanged(); });
  FHighlighter = new TSQLHighlighter(*this);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this](int) { UpdateLineNumberAreaWidth(); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TSQLEditor::UpdateLineNumberArea);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TSQLEditor::UpdateExtraSelections);
  // Run after the highlighter is made, so that the style reaches it as well as the palette and the
  // line numbers.
  SetStyle(FStyle);
  UpdateLineNumberAreaWidth();
}

TSQLEditor::~TSQLEditor() {
  // The highlighter goes first: nothing is coloured from a half-destroyed editor.
  delete FHighlighter;
  // DocumentChanged and SetStyle test this pointer before they use the highlighter.
  FHighlighter = nullptr;
}

// Writes the document as UTF-8 and notes where each block begins. The two blocks "a" and "é" give
// the five bytes 61 0D 0A C3 A9 and the starts 0 and 3.
void TSQLEditor::BuildStored(std::string& stored, std::vector<int>& blockBytes) const {
  const QString raw = document()->toRawText();
  stored.clear();
  stored.reserve(static_cast<std::size_t>(raw.size()) + static_cast<std::size_t>(raw.size()) / 8);
  // The first block starts at 0, so even an empty document has one entry.
  blockBytes.assign(1, 0);
  for (int i = 0; i < raw.size(); ++i) {
    const char16_t c = raw.at(i).unicode();
    if (c < 0x80) {
      stored.push_back(static_cast<char>(c));
    } else if (c == 0x2029 || c == 0x2028) {
      stored += "\r\n";
      // A line separator is stored as a line end too but opens no block, so the table has one
      // entry per document block, not per CR LF.
      if (c == 0x2029) blockBytes.push_back(static_cast<int>(stored.size()));
    } else if (c < 0x800) {
      stored.push_back(static_cast<char>(0xC0 | (c >> 6)));
      stored.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (QChar::isHighSurrogate(c) && i + 1 < raw.size() &&
               QChar::isLowSurrogate(raw.at(i + 1).unicode())) {
      const char32_t u = QChar::surrogateToUcs4(c, raw.at(i + 1).unicode());
      ++i;
      stored.push_back(static_cast<char>(0xF0 | (u >> 18)));
      stored.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
      stored.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      stored.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // A surrogate without its other half also comes here and takes three bytes, the size
      // StoredBytes counts for it.
      stored.push_back(static_cast<char>(0xE0 | (c >> 12)));
      stored.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      stored.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void TSQLEditor::DocumentChanged() {
  // Set while the loop below redraws blocks: the signals that causes must not start another round.
  if (FUpdating) return;
  std::string stored;
  std::vector<int> blockBytes;
  // Blocks are compared as well as text, because turning a line separator into a paragraph break
  // alters the blocks without altering a stored byte.
  BuildStored(stored, blockBytes);
  // A change of formats only (the highlighter's own) changes no text.
  if (stored == FStored && blockBytes == FBlockBytes) return;
  // The edit as the bytes that differ between the old and the new text.
  const std::size_t oldSize = FStored.size();
  // Equal bytes are trimmed from both ends. From "SELECT A" to "SELECT AB" the prefix is 8 and the
  // suffix 0, so nothing is removed and one byte is inserted. These are byte bounds and may fall
  // inside a character: é and è share their first byte.
  const std::size_t newSize = stored.size();
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(oldSize, newSize);
  while (prefix < shorter && FStored[prefix] == stored[prefix])
    ++prefix;
  std::size_t suffix = 0;
  // The suffix may not run into the prefix. From "aa" to "aaa" the prefix is already 2; without
  // the limit the suffix would count the same bytes again and the removed length would fall below
  // zero.
  while (suffix < shorter - prefix && FStored[oldSize - 1 - suffix] == stored[newSize - 1 - suffix])
    ++suffix;
  FStored = std::move(stored);
  FBlockBytes = std::move(blockBytes);
  // The error's place was in the text as it was.
  FErrorMarkStart = -1;
  FErrorMarkLength = 0;
  // The new text must be in FStored by now, as the edit is described by its start, the length it
  // had in the old text and the length it has in the new.
  const TSQLColourChange change =
      ColourSQLEdit(FStored, static_cast<int>(prefix), static_cast<int>(oldSize - prefix - suffix),
                    static_cast<int>(newSize - prefix - suffix), FColouring);
  // Redraw the blocks whose colours changed (the highlighter redraws the
  // edited block itself after this).
  if (FHighlighter) {
    FUpdating = true;
    QTextBlock block = BlockOfByte(change.From);
    // The larger of the two ends is taken, so the block holding From is redrawn even when To lies
    // before it.
    const int last = BlockOfByte(std::max(change.From, change.To)).blockNumber();
    while (block.isValid() && block.blockNumber() <= last) {
      FHighlighter->rehighlightBlock(block);
      block = block.next();
    }
    FUpdating = false;
  }
  if (!FSettingText) emit TextEdited();
}

// Replaces the whole text without emitting TextEdited. Text equal to the stored form is left
// alone, which keeps the caret and the undo history; since that form has CR LF line ends, the same
// text with bare LF does not count as equal.
void TSQLEditor::SetText(const std::string& text) {
  if (text == FStored) return;
  // The document's change signal arrives inside setPlainText, so the flag has to be up for the
  // length of that call.
  FSettingText = true;
  setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  FSettingText = false;
}

// Gives the last block starting at or before the byte. With starts 0, 3 and 10, byte 3 gives block
// 1, byte 2 gives block 0 and any byte past the end gives the last block.
QTextBlock TSQLEditor::BlockOfByte(int bytePosition) const {
  const auto after = std::upper_bound(FBlockBytes.begin(), FBlockBytes.end(), bytePosition);
  const int number = after == FBlockBytes.begin() ? 0 : static_cast<int>(after - FBlockBytes.begin()) - 1;
  return document()->findBlockByNumber(number);
}

// Adds up the sizes of the characters before charInBlock, which counts UTF-16 units and is cut to
// the block's length. A place between the halves of a surrogate pair counts as after the pair. An
// unknown block gives the end of the text.
int TSQLEditor::BlockCharToByte(const QTextBlock& block, int charInBlock) const {
  const int number = block.blockNumber();
  if (number < 0 || number >= static_cast<int>(FBlockBytes.size())) return static_cast<int>(FStored.size());
  int byte = FBlockBytes[static_cast<std::size_t>(number)];
  const QString text = block.text();
  for (int i = 0; i < std::min(charInBlock, static_cast<int>(text.size())); ++i)
    byte += StoredBytes(text, i);
  return byte;
}

int TSQLEditor::CharToBytePosition(int charPosition) const {
  const QTextBlock block = document()->findBlock(charPosition);
  if (!block.isValid()) return static_cast<int>(FStored.size());
  return BlockCharToByte(block, charPosition - block.position());
}

// The inverse of CharToBytePosition, with the byte first brought into the text. A byte inside a
// character gives the place after it, and one inside a CR LF that ends a block gives the end of
// that block's text.
int TSQLEditor::ByteToCharPosition(int bytePosition) const {
  bytePosition = std::clamp(bytePosition, 0, static_cast<int>(FStored.size()));
  const QTextBlock block = BlockOfByte(bytePosition);
  if (!block.isValid()) return 0;
  int byte = FBlockBytes[static_cast<std::size_t>(block.blockNumber())];
  const QString text = block.text();
  int i = 0;
  while (i < text.size() && byte < bytePosition) {
    int at = i;
    byte += StoredBytes(text, at);
    i = at + 1;
  }
  return block.position() + i;
}

int TSQLEditor::CursorBytePosition() const {
  const QTextCursor cursor = textCursor();
  return BlockCharToByte(cursor.block(), cursor.positionInBlock());
}

// Moves the anchor along with the caret, so a selection is dropped.
void TSQLEditor::SetCursorBytePosition(int bytePosition) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(ByteToCharPosition(bytePosition));
  setTextCursor(cursor);
}

QColor TSQLEditor::ColourOf(TSQLColourKind kind) const {
  switch (kind) {
  case TSQLColourKind::Reserved:
    return FStyle.Reserved;
  case TSQLColourKind::Variable:
    return FStyle.Variables;
  case TSQLColourKind::String:
    return FStyle.Strings;
  default:
    return FStyle.Font;
  }
}

void TSQLEditor::SetStyle(const TSQLEditorStyle& style) {
  FStyle = style;
  QPalette colours = palette();
  // All three groups get the same colours, so the text looks alike when the window is inactive or
  // the editor disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, style.Background);
    colours.setColor(group, QPalette::Text, style.Font);
  }
  // The selection stays readable whatever the scheme.
  colours.setColor(QPalette::Inactive, QPalette::Highlight, Blend(style.Background, style.Font, 0.25));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText, style.Font);
  setPalette(colours);
  QFont font(style.FontName, style.FontSize);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  setFont(font);
  // A tab is two spaces wide, measured after setFont so that the new font counts.
  setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
  if (FHighlighter) FHighlighter->SetStyle(style);
  UpdateLineNumberAreaWidth();
  // The extra selections hold colours blended from the old style and must be built again.
  UpdateExtraSelections();
  FLineNumberArea->update();
}

void TSQLEditor::Beautify(TBeautifyRule rule) {
  const std::string beautified = BeautifySQL(FStored, rule);
  if (beautified == FStored) return;
  // Case changes keep every length: replace the span that differs, as one
  // undo step, and keep the caret and the selection where they were.
  std::size_t first = 0;
  // Neither this loop nor the next checks a bound: they end because the texts have equal length
  // and were just found to differ. If "select a from T" becomes "SELECT a FROM T", first is 0 and
  // end is 13, and the final " T" is left untouched.
  while (beautified[first] == FStored[first])
    ++first;
  std::size_t end = FStored.size();
  while (beautified[end - 1] == FStored[end - 1])
    --end;
  const int from = ByteToCharPosition(static_cast<int>(first));
  const int to = ByteToCharPosition(static_cast<int>(end));
  std::string replacement = beautified.substr(first, end - first);
  const QTextCursor kept = textCursor();
  // Taken as plain numbers before the edit, because a cursor on the document is moved by it. They
  // stay right afterwards as the replacement has as many characters as the span it replaces.
  const int anchor = kept.anchor();
  const int position = kept.position();
  QTextCursor cursor(document());
  cursor.setPosition(from);
  cursor.setPosition(to, QTextCursor::KeepAnchor);
  cursor.insertText(QString::fromUtf8(replacement.data(), static_cast<qsizetype>(replacement.size())));
  QTextCursor restored(document());
  restored.setPosition(anchor);
  restored.setPosition(position, QTextCursor::KeepAnchor);
  setTextCursor(restored);
}

// Widens the caret or the selection both ways to the nearest space or line end. Tabs and
// punctuation do not stop it: with the caret in "T.A, x" before the comma, "T.A," is selected.
void TSQLEditor::SelectWordAtCaret() {
  QTextCursor cursor = textCursor();
  const QString text = document()->toRawText();
  auto bounds = [](QChar c) {
    return c == u' ' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
  };
  int start = cursor.selectionStart();
  while (start > 0 && !bounds(text.at(start - 1)))
    --start;
  int end = std::max(start, cursor.selectionEnd());
  while (end < text.size() && !bounds(text.at(end)))
    ++end;
  cursor.setPosition(start);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

// With nothing selected the text is inserted at the caret; either way the caret ends up behind it.
void TSQLEditor::ReplaceSelection(const QString& text) {
  QTextCursor cursor = textCursor();
  cursor.insertText(text);
  setTextCursor(cursor);
}

// --- Extra selections: current line, matching braces, the Ctrl+hover token

bool TSQLEditor::MarkErrorAt(int line, int column) {
  // Line and column count from 1. Each refusal leaves the caret and any earlier mark as they were.
  if (line < 1 || column < 1 || line > static_cast<int>(FBlockBytes.size())) return false;
  const QTextBlock block = document()->findBlockByNumber(line - 1);
  if (!block.isValid()) return false;
  // The column counts bytes of the stored line; its end is the last place.
  const int lineStart = FBlockBytes[static_cast<std::size_t>(line - 1)];
  // A block's length includes its separator, so one less is the end of its text.
  const int lineEnd = BlockCharToByte(block, block.length() - 1);
  if (lineStart + column - 1 > lineEnd) return false;
  const int start = ByteToCharPosition(lineStart + column - 1);
  const QString text = block.text();
  int end = start - block.position();
  auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == '_' || c == '$'; };
  while (end < text.size() && isWord(text.at(end)))
    ++end;
  FErrorMarkStart = start;
  // At least one character is marked, so an error at a punctuation sign or at a line's end still
  // has a place.
  FErrorMarkLength = std::max(1, end - (start - block.position()));
  QTextCursor caret(document());
  caret.setPosition(start);
  setTextCursor(caret);
  ensureCursorVisible();
  // Needed although moving the caret triggers the same update: when the caret already stands
  // there, no signal comes.
  UpdateExtraSelections();
  return true;
}

void TSQLEditor::ClearErrorMark() {
  if (FErrorMarkStart < 0) return;
  FErrorMarkStart = -1;
  FErrorMarkLength = 0;
  UpdateExtraSelections();
}

// Rebuilds every extra selection from the present state, since setExtraSelections replaces the
// whole list. Whatever changes the caret, the style, the error mark or the underline has to end up
// here.
void TSQLEditor::UpdateExtraSelections() {
  QList<QTextEdit::ExtraSelection> selections;
  QTextEdit::ExtraSelection line;
  line.format.setBackground(Blend(FStyle.Background, FStyle.Font, 0.07));
  // Full width is honoured for a cursor without a selection, hence the clearing below.
  line.format.setProperty(QTextFormat::FullWidthSelection, true);
  line.cursor = textCursor();
  line.cursor.clearSelection();
  selections.append(line);

  // The brace before or after the caret and its partner.
  const QTextCursor caret = textCursor();
  if (!caret.hasSelection()) {
    const QString text = document()->toRawText();
    const int position = caret.position();
    // The brace after the caret is preferred; the one before it is tried when there is none.
    int at = -1;
    if (position < text.size() && (IsOpenBrace(text.at(position)) || IsCloseBrace(text.at(position))))
      at = position;
    else if (position > 0 && (IsOpenBrace(text.at(position - 1)) || IsCloseBrace(text.at(position - 1))))
      at = position - 1;
    if (at >= 0) {
      const QChar brace = text.at(at);
      const QChar partner = Partner(brace);
      const int step = IsOpenBrace(brace) ? 1 : -1;
      int depth = 0;
      int match = -1;
      // Looked for within a bounded distance, so a huge text stays quick.
      for (int i = at, seen = 0; i >= 0 && i < text.size() && seen < 200000; i += step, ++seen) {
        if (text.at(i) == brace)
          ++depth;
        else if (text.at(i) == partner && --depth == 0) {
          match = i;
          break;
        }
      }
      QTextEdit::ExtraSelection mark;
      // Without a partner inside the distance searched, the brace stands alone in the other
      // colour.
      mark.format.setBackground(match >= 0 ? Blend(FStyle.Background, FStyle.Reserved, 0.25)
                                           : Blend(FStyle.Background, FStyle.Variables, 0.35));
      mark.format.setFontWeight(QFont::Bold);
      for (int i : {at, match}) {
        if (i < 0) continue;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(i);
        mark.cursor.setPosition(i + 1, QTextCursor::KeepAnchor);
        selections.append(mark);
      }
    }
  }
  if (FErrorMarkStart >= 0) {
    QTextEdit::ExtraSelection error;
    error.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    error.format.setUnderlineColor(QColor(Qt::red));
    error.format.setBackground(Blend(FStyle.Background, QColor(Qt::red), 0.15));
    error.cursor = QTextCursor(document());
    // The count includes the document's final separator, so one less is the last place a cursor
    // may take; setting it further would fail.
    const int last = document()->characterCount() - 1;
    error.cursor.setPosition(std::min(FErrorMarkStart, last));
    error.cursor.setPosition(std::min(FErrorMarkStart + FErrorMarkLength, last), QTextCursor::KeepAnchor);
    selections.append(error);
  }
  if (FUnderlineStart >= 0) {
    QTextEdit::ExtraSelection token;
    token.format.setFontUnderline(true);
    token.format.setUnderlineColor(FStyle.Variables);
    token.cursor = QTextCursor(document());
    token.cursor.setPosition(std::min(FUnderlineStart, document()->characterCount() - 1));
    token.cursor.setPosition(std::min(FUnderlineStart + FUnderlineLength, document()->characterCount() - 1),
                             QTextCursor::KeepAnchor);
    selections.append(token);
  }
  setExtraSelections(selections);
  // The current line's number has a colour of its own, so the strip follows the caret too.
  FLineNumberArea->update();
}

void TSQLEditor::SetUnderline(int start, int length) {
  // Mouse moves call this constantly; without the test each one would rebuild all the extra
  // selections. A start of -1 means no underline.
  if (start == FUnderlineStart && length == FUnderlineLength) return;
  FUnderlineStart = start;
  FUnderlineLength = length;
  viewport()->setCursor(start >= 0 ? Qt::PointingHandCursor : Qt::IBeamCursor);
  UpdateExtraSelections();
}

// Asks OnFindToken for the token's byte range around the mouse position and converts it to
// characters. The end is exclusive, and an empty range counts as no token. The output values are
// meaningful when true is returned.
bool TSQLEditor::TokenAt(const QPoint& pos, int& charStart, int& charLength, int& bytePosition) const {
  if (!OnFindToken) return false;
  const QTextCursor cursor = cursorForPosition(pos);
  bytePosition = BlockCharToByte(cursor.block(), cursor.positionInBlock());
  int startByte = 0;
  int endByte = 0;
  if (!OnFindToken(bytePosition, startByte, endByte)) return false;
  charStart = ByteToCharPosition(startByte);
  charLength = ByteToCharPosition(endByte) - charStart;
  return charLength > 0;
}

// --- Keys and the mouse

bool TSQLEditor::event(QEvent* event) {
  // Ctrl+Space, Ctrl+H, Ctrl+Q and Ctrl+D belong to the editor's pop-ups,
  // before any shortcut of the window that holds it.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::ControlModifier &&
        PopupKeys().contains(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(key->key()))))) {
      // Accepting a ShortcutOverride makes Qt deliver the key to this widget as a key press, where
      // keyPressEvent handles it, instead of firing a shortcut.
      event->accept();
      return true;
    }
    // Past them, the window's commands win over the editor's own keys
    // (Ctrl+Ins adds a statement rather than copying): a key with Ctrl, Alt
    // or Meta that an enabled action of the window owns here goes to it.
    if (WindowOwnsKey(*key)) {
      // Returning without the base class matters: QPlainTextEdit would accept its own editing keys
      // here and keep them from the window's action.
      event->ignore();
      return true;
    }
  }
  return QPlainTextEdit::event(event);
}

// Must match the Ctrl keys handled in keyPressEvent: a key listed here alone would be withheld
// from the window's shortcuts without opening a pop-up.
const QList<QKeySequence>& TSQLEditor::PopupKeys() {
  static const QList<QKeySequence> keys = {
      QKeySequence(Qt::CTRL | Qt::Key_Space), QKeySequence(Qt::CTRL | Qt::Key_H),
      QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_D)};
  return keys;
}

bool TSQLEditor::WindowOwnsKey(const QKeyEvent& key) const {
  // The keypad flag is dropped so that a key of the keypad compares equal to the sequence an
  // action was given.
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  // Plain typing and Shift leave here, before any search through the window's actions.
  if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
  const TShellWindow* shell = TShellWindow::Of(window());
  return shell &&
         !shell->KeyOwners(QKeySequence(QKeyCombination(modifiers, Qt::Key(key.key()))), this).empty();
}

void TSQLEditor::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::ControlModifier) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_H:
      emit CompletionRequested();
      return;
    case Qt::Key_Q:
      emit VariablesRequested();
      return;
    case Qt::Key_D:
      emit DateRequested();
      return;
    default:
      break;
    }
  }
  // Every line break is a new line (no line separator inside a line).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly() &&
      (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier &&
      !(event->modifiers() & Qt::ControlModifier)) {
    // The base class would insert a line separator for Shift+Enter. That is stored as a line end
    // without starting a block, so line numbers and stored lines would part.
    textCursor().insertBlock();
    ensureCursorVisible();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TSQLEditor::keyReleaseEvent(QKeyEvent* event) {
  // Letting go of Ctrl with the mouse at rest sends no mouse move, so the underline is taken away
  // here.
  if (event->key() == Qt::Key_Control) SetUnderline(-1, 0);
  QPlainTextEdit::keyReleaseEvent(event);
}

void TSQLEditor::mouseMoveEvent(QMouseEvent* event) {
  int start = -1;
  int length = 0;
  int byte = 0;
  // With a button held the move is a selection or a drag, and no token is underlined.
  if ((event->modifiers() & Qt::ControlModifier) && event->buttons() == Qt::NoButton &&
      TokenAt(event->position().toPoint(), start, length, byte))
    SetUnderline(start, length);
  else
    SetUnderline(-1, 0);
  QPlainTextEdit::mouseMoveEvent(event);
}

void TSQLEditor::mousePressEvent(QMouseEvent* event) {
  int start = -1;
  int length = 0;
  int byte = 0;
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
      TokenAt(event->position().toPoint(), start, length, byte)) {
    SetUnderline(-1, 0);
    emit TokenClicked(byte);
    // The base class does not see this click, so the caret and the selection stay where they are.
    event->accept();
    return;
  }
  QPlainTextEdit::mousePressEvent(event);
}

void TSQLEditor::focusOutEvent(QFocusEvent* event) {
  // Once the focus is elsewhere, the release of Ctrl is no longer sent to this editor.
  SetUnderline(-1, 0);
  QPlainTextEdit::focusOutEvent(event);
}

void TSQLEditor::leaveEvent(QEvent* event) {
  SetUnderline(-1, 0);
  QPlainTextEdit::leaveEvent(event);
}

// --- Drops

bool TSQLEditor::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasFormat(SQLTextMimeType) || QPlainTextEdit::canInsertFromMimeData(source);
}

void TSQLEditor::insertFromMimeData(const QMimeData* source) {
  // The SQL format takes precedence when the data offers plain text as well.
  if (!source->hasFormat(SQLTextMimeType)) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  // The caret stands where the drop happened.
  const QByteArray text = source->data(SQLTextMimeType);
  textCursor().insertText(QString::fromUtf8(text));
  ensureCursorVisible();
}

// --- Line numbers

int TSQLEditor::LineNumberAreaWidth() const {
  int digits = 1;
  for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10)
    ++digits;
  // Three digits at least, so the margin keeps its width up to 999 lines; 1250 lines need four.
  digits = std::max(digits, 3);
  return fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + fontMetrics().averageCharWidth() * 2;
}

void TSQLEditor::UpdateLineNumberAreaWidth() {
  // Keeps the text clear of the strip. A changed margin resizes the viewport, which leads to
  // resizeEvent and so to the strip's new geometry.
  setViewportMargins(LineNumberAreaWidth(), 0, 0, 0);
}

void TSQLEditor::UpdateLineNumberArea(const QRect& rect, int dy) {
  // On scrolling, the strip's pixels are shifted by the same distance as the text; otherwise just
  // the rows being redrawn are repainted.
  if (dy != 0)
    FLineNumberArea->scroll(0, dy);
  else
    FLineNumberArea->update(0, rect.y(), FLineNumberArea->width(), rect.height());
  if (rect.contains(viewport()->rect())) UpdateLineNumberAreaWidth();
}

void TSQLEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect area = contentsRect();
  FLineNumberArea->setGeometry(QRect(area.left(), area.top(), LineNumberAreaWidth(), area.height()));
}

void TSQLEditor::PaintLineNumbers(QPaintEvent* event) {
  QPainter painter(FLineNumberArea);
  painter.fillRect(event->rect(), Blend(FStyle.Background, FStyle.Font, 0.05));
  painter.setFont(font());
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  // Block geometry is in content coordinates; the offset turns it into viewport coordinates, which
  // the strip shares vertically.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int current = textCursor().blockNumber();
  const int pad = fontMetrics().averageCharWidth();
  // Walks down from the first visible block and stops below the area to be repainted; blocks above
  // that area are passed over but still counted.
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
      painter.setPen(number == current ? FStyle.Font : Blend(FStyle.Background, FStyle.Font, 0.5));
      painter.drawText(0, top, FLineNumberArea->width() - pad, fontMetrics().height(), Qt::AlignRight,
                       QString::number(number + 1));
    }
    block = block.next();
    // Blocks follow each other without a gap, so each top is the previous bottom and just the
    // height has to be asked for.
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
    ++number;
  }
}
