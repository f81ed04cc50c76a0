#include "designer/uSQLErrorForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/uQtAdapt.h"

std::string UniformLineBreaks(const std::string& message) {
  std::string result;
  result.reserve(message.size() + 16);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      result += "\r\n";
      ++i;
    } else if (c == '\n' || c == '\v') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

namespace {

// The editor shows line breaks as paragraphs: CR LF becomes one break.
QString ShownText(const std::string& text) {
  return QStr(text).replace("\r\n", "\n");
}

} // namespace

TSQLErrorFrame::TSQLErrorFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("SQLErrorFrame");
  Animation = new QLabel(this);
  Animation->setObjectName("Animate1");
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  Animation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize, iconSize));
  Animation->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  MessageMemo = new QPlainTextEdit(this);
  MessageMemo->setObjectName("MemoMessage");
  MessageMemo->setReadOnly(true);
  auto* upper = new QWidget(this);
  auto* upperLayout = new QHBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->addWidget(Animation);
  upperLayout->addWidget(MessageMemo, 1);

  auto* lower = new QGroupBox("Source SQL", this);
  lower->setObjectName("PanelSQL");
  SQLMemo = new QPlainTextEdit(lower);
  SQLMemo->setObjectName("MemoSQL");
  SQLMemo->setReadOnly(true);
  SQLMemo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  SQLMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  LineEdit = new QSpinBox(lower);
  LineEdit->setObjectName("seLine");
  LineEdit->setRange(1, 1000000);
  ColumnEdit = new QSpinBox(lower);
  ColumnEdit->setObjectName("seColumn");
  ColumnEdit->setRange(1, 1000000);
  auto* position = new QHBoxLayout;
  auto* lineLabel = new QLabel("&Line", lower);
  lineLabel->setBuddy(LineEdit);
  auto* columnLabel = new QLabel("&Column", lower);
  columnLabel->setBuddy(ColumnEdit);
  position->addWidget(lineLabel);
  position->addWidget(LineEdit);
  position->addWidget(columnLabel);
  position->addWidget(ColumnEdit);
  position->addStretch();
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->addWidget(SQLMemo, 1);
  lowerLayout->addLayout(position);

  Splitter = new QSplitter(Qt::Vertical, this);
  Splitter->setObjectName("Splitter1");
  Splitter->addWidget(upper);
  Splitter->addWidget(lower);
  Splitter->setStretchFactor(0, 3);
  Splitter->setStretchFactor(1, 2);
  // The SQL shows a few lines round the place pointed at, the message at
  // least two of its own.
  SQLMemo->setMinimumHeight(fontMetrics().lineSpacing() * 4);
  MessageMemo->setMinimumHeight(fontMetrics().lineSpacing() * 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(Splitter);

  connect(SQLMemo, &QPlainTextEdit::cursorPositionChanged, this, [this] { CaretMoved(); });
  connect(LineEdit, &QSpinBox::valueChanged, this, [this] { PositionChanged(); });
  connect(ColumnEdit, &QSpinBox::valueChanged, this, [this] { PositionChanged(); });
}

void TSQLErrorFrame::ShowError(const std::string& message, const std::string& sql,
                               const TSQLPosition& position) {
  Show(message, sql, true);
  // The place the engine named, else the one its message names in words.
  const TSQLPosition named = position.Known() ? position : PositionInMessage(message);
  if (!named.Known()) return;
  // The column counts bytes of the line; the memo counts characters.
  const QTextBlock block = SQLMemo->document()->findBlockByNumber(named.Line - 1);
  if (!block.isValid()) return;
  const QByteArray line = block.text().toUtf8();
  const int column = static_cast<int>(QString::fromUtf8(line.left(named.Column - 1)).size()) + 1;
  FSynchronising = true;
  LineEdit->setValue(named.Line);
  ColumnEdit->setValue(column);
  FSynchronising = false;
  PositionChanged();
}

void TSQLErrorFrame::ShowCancelled(const std::string& notice, const std::string& sql) {
  Show(notice, sql, false);
}

void TSQLErrorFrame::Show(const std::string& message, const std::string& sql, bool error) {
  FShowsError = error;
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  Animation->setPixmap(
      style()
          ->standardIcon(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation)
          .pixmap(iconSize, iconSize));
  FMessage = UniformLineBreaks(message);
  MessageMemo->setPlainText(ShownText(FMessage));
  SQLMemo->setPlainText(ShownText(sql));
  // The lower pane opened; the message keeps the larger share.
  FitPanes();
  // Again once the pane has its size.
  QTimer::singleShot(0, this, [this] { FitPanes(); });
}

void TSQLErrorFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Docked along the window's foot the pane is wide and low: the message
  // and the SQL stand side by side, each with the pane's whole height; in a
  // narrow pane the SQL is below the message.
  const Qt::Orientation orientation = width() > 2 * height() ? Qt::Horizontal : Qt::Vertical;
  if (Splitter->orientation() != orientation) {
    Splitter->setOrientation(orientation);
    FitPanes();
  }
}

void TSQLErrorFrame::FitPanes() {
  if (Splitter->orientation() == Qt::Horizontal) {
    const int width = std::max(Splitter->width(), 400);
    Splitter->setSizes({width * 2 / 5, width - width * 2 / 5});
    return;
  }
  // The message takes the lines it needs, the SQL the rest; the SQL keeps
  // room for a few lines.
  const int line = fontMetrics().lineSpacing();
  const int height = Splitter->height() > line * 8 ? Splitter->height() : line * 16;
  const int lower = Splitter->widget(1)->minimumSizeHint().height();
  const int messageLines = static_cast<int>(MessageMemo->document()->blockCount());
  const int needed = messageLines * line + 2 * MessageMemo->frameWidth() + line / 2 + 8;
  const int upper = std::max(line * 3, std::min(needed, height - lower));
  Splitter->setSizes({upper, height - upper});
}

void TSQLErrorFrame::CaretMoved() {
  if (FSynchronising) return;
  FSynchronising = true;
  const QTextCursor cursor = SQLMemo->textCursor();
  LineEdit->setValue(cursor.blockNumber() + 1);
  ColumnEdit->setValue(cursor.positionInBlock() + 1);
  FSynchronising = false;
}

void TSQLErrorFrame::PositionChanged() {
  if (FSynchronising) return;
  const QTextBlock block = SQLMemo->document()->findBlockByNumber(LineEdit->value() - 1);
  // A place outside the text is ignored.
  if (!block.isValid() || ColumnEdit->value() > block.length()) return;
  FSynchronising = true;
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + ColumnEdit->value() - 1);
  cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  SQLMemo->setTextCursor(cursor);
  SQLMemo->ensureCursorVisible();
  FSynchronising = false;
}

TSQLErrorForm::TSQLErrorForm(QWidget* parent) : QDockWidget("SQL Editor Messages", parent) {
  setObjectName("SQLErrorForm");
  Frame = new TSQLErrorFrame(this);
  setWidget(Frame);
}
