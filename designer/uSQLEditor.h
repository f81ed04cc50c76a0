#pragma once
// The SQL editor of the designer: a plain-text editor whose colours come from
// the engine's colouring core (engine/uSQLColour.h) through a syntax
// highlighter, with a line-number area, the current line highlighted and the
// brace at the caret matched.
//
// The text the editor shows is the statement's SQL with its line breaks as
// the query file stores them (CR LF): Text() gives the stored form back and
// SetText() takes it (a CR LF, a lone CR or a lone LF each start a line).
// Positions the engine uses are byte offsets into that stored text; the
// conversion between them and the editor's character positions lives here,
// and only here.
//
// Keys held with Ctrl open the pop-ups through signals the statements frame
// answers (Ctrl+Space or Ctrl+H completion, Ctrl+Q variables, Ctrl+D date),
// ahead of the window's shortcuts; with Ctrl held
// the parameter token under the mouse is underlined, and a Ctrl+click on it
// asks for the parameter to be edited.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <functional>
#include <string>

#include "engine/uSQLColour.h"

class TSQLEditor;

// The colours and font of the SQL editor (the options dialog's first page).
struct TSQLEditorStyle {
  QColor Background = Qt::white;
  QColor Font = Qt::black;
  QColor Reserved = QColor(0, 0, 128);
  QColor Variables = QColor(255, 0, 0);
  QColor Strings = QColor(0, 128, 128);
  QString FontName = "Courier";
  int FontSize = 10;
};

// Colours each block of the editor from the colouring core's runs of the
// whole text (kept up to date incrementally on every change).
class TSQLHighlighter : public QSyntaxHighlighter {
public:
  explicit TSQLHighlighter(TSQLEditor& editor);
  void SetStyle(const TSQLEditorStyle& style);

protected:
  void highlightBlock(const QString& text) override;

private:
  TSQLEditor& FEditor;
  TSQLEditorStyle FStyle;
};

class TSQLEditor : public QPlainTextEdit {
  Q_OBJECT

public:
  // The mime type of SQL text dropped into the editor from the program's own
  // lists (a variable's token, the SQL assistant's fields): inserted where
  // the mouse lets go.
  static constexpr const char* SQLTextMimeType = "application/x-quorin-sql-text";

  explicit TSQLEditor(QWidget* parent = nullptr);
  ~TSQLEditor() override;

  // The keys the editor answers itself ahead of its window's shortcuts
  // (Ctrl+Space and Ctrl+H completion, Ctrl+Q variables, Ctrl+D date): no
  // command of the window may own one where the editor has the focus.
  static const QList<QKeySequence>& PopupKeys();

  // --- Text in the stored form (lines joined by CR LF)
  const std::string& Text() const { return FStored; }
  // Replaces the whole text; the undo history starts again and TextEdited is
  // not sent.
  void SetText(const std::string& text);

  // --- Positions: byte offsets into Text(), 0-based
  int CursorBytePosition() const;
  void SetCursorBytePosition(int bytePosition);
  // Character index of the editor's document <-> byte offset of Text().
  int ByteToCharPosition(int bytePosition) const;
  int CharToBytePosition(int charPosition) const;

  // --- Colouring
  void SetStyle(const TSQLEditorStyle& style);
  const TSQLEditorStyle& Style() const { return FStyle; }
  // The colouring of the whole stored text (byte offsets).
  const TSQLColouring& Colouring() const { return FColouring; }
  // The colour the editor shows for a kind of word.
  QColor ColourOf(TSQLColourKind kind) const;
  // Rewrites the letter case of the whole text by the rule (one undo step)
  // and recolours it.
  void Beautify(TBeautifyRule rule);

  // --- The word at the caret (bounded by blanks and line feeds)
  void SelectWordAtCaret();
  // Replaces the selection with text, as one undo step.
  void ReplaceSelection(const QString& text);

  // --- Parameter tokens under the mouse (Ctrl held)
  // Finds the token at a byte position: its start and end byte offsets.
  std::function<bool(int bytePosition, int& startByte, int& endByte)> OnFindToken;
  // The underlined token (character range), -1 when none.
  int UnderlineStart() const { return FUnderlineStart; }
  int UnderlineLength() const { return FUnderlineLength; }

  // --- The place a database error named
  // Puts the caret at a 1-based line and byte column of Text() and marks the
  // word that starts there (one character when no word does); false, and
  // nothing changes, when the text has no such place. The mark goes with the
  // next change of the text.
  bool MarkErrorAt(int line, int column);
  void ClearErrorMark();
  // The marked characters (editor positions); -1 when nothing is marked.
  int ErrorMarkStart() const { return FErrorMarkStart; }
  int ErrorMarkLength() const { return FErrorMarkLength; }

  // --- Line-number area (drawn by the editor)
  int LineNumberAreaWidth() const;
  void PaintLineNumbers(QPaintEvent* event);

signals:
  // The user changed the text (typing, paste, undo, drop, Beautify); not
  // sent for SetText.
  void TextEdited();
  void CompletionRequested();
  void VariablesRequested();
  void DateRequested();
  // Ctrl+click on a parameter token at that byte position.
  void TokenClicked(int bytePosition);

protected:
  bool event(QEvent* event) override;
  // A key of an enabled command of the window the editor is in.
  bool WindowOwnsKey(const QKeyEvent& key) const;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

private:
  friend class TSQLHighlighter;
  // The document changed: the stored text, the block table and the
  // colouring follow, and the blocks whose colours changed are redrawn.
  void DocumentChanged();
  // The stored form of the document's text, with each block's byte start.
  void BuildStored(std::string& stored, std::vector<int>& blockBytes) const;
  // Byte offset of a character position of a block, and the reverse.
  int BlockCharToByte(const QTextBlock& block, int charInBlock) const;
  QTextBlock BlockOfByte(int bytePosition) const;
  void UpdateExtraSelections();
  void UpdateLineNumberAreaWidth();
  void UpdateLineNumberArea(const QRect& rect, int dy);
  void SetUnderline(int start, int length);
  // Ctrl+hover: the token under the mouse at pos, underlined; false when none.
  bool TokenAt(const QPoint& pos, int& charStart, int& charLength, int& bytePosition) const;

  QWidget* FLineNumberArea;
  TSQLHighlighter* FHighlighter = nullptr;
  TSQLEditorStyle FStyle;
  std::string FStored;
  std::vector<int> FBlockBytes{0};
  TSQLColouring FColouring;
  bool FSettingText = false;
  bool FUpdating = false;
  int FUnderlineStart = -1;
  int FUnderlineLength = 0;
  int FErrorMarkStart = -1;
  int FErrorMarkLength = 0;
};
