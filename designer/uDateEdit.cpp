/*
 * Keeps the text of the line edit as the only store of the date: HasDate and GetDate parse it at
 * each call, and SetDate writes it. Typed, picked and assigned values therefore all pass through
 * the same text, whose change signal calls OnChange. The calendar is built anew for each opening,
 * starts on the parsed date or on today, and hands its choice back through SetDate.
 */
#include "designer/uDateEdit.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QWidgetAction>
#include <cmath>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"

namespace {

// Drops the time of day: 2.75 floors to 2 and gives 1 January 1900, which FromQDate turns back
// into 2.0.
QDate ToQDate(TDateTime value) {
  // Day 0 is 30 December 1899.
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value.Val)));
}

TDateTime FromQDate(const QDate& date) {
  return TDateTime(static_cast<double>(QDate(1899, 12, 30).daysTo(date)));
}

// Alt+Down and F4 open the calendar from the text.
class TDateKeys : public QObject {
public:
  explicit TDateKeys(TKsDateEdit& edit) : QObject(&edit), FEdit(edit) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier))) {
        FEdit.ShowCalendar();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  TKsDateEdit& FEdit;
};

} // namespace

TKsDateEdit::TKsDateEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  Edit = new QLineEdit(this);
  Edit->setObjectName("DateText");
  Edit->setPlaceholderText("dd/mm/yyyy");
  Edit->setClearButtonEnabled(true);
  Edit->setMinimumWidth(Edit->fontMetrics().horizontalAdvance("00/00/00000") + 40);
  Edit->installEventFilter(new TDateKeys(*this));
  CalendarButton = new QToolButton(this);
  CalendarButton->setObjectName("CalendarButton");
  CalendarButton->setText("...");
  CalendarButton->setToolTip("Choose a date (Alt+Down)");
  // Without focus on a click, the button leaves the cursor in the text.
  CalendarButton->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(Edit, 1);
  layout->addWidget(CalendarButton);
  setFocusProxy(Edit);
  // textChanged also fires for text set by code, so SetDate, SetText and Clear reach OnChange too;
  // setting the text already there does not.
  connect(Edit, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
  connect(CalendarButton, &QToolButton::clicked, this, [this] { ShowCalendar(); });
}

void TKsDateEdit::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  Edit->setFocus();
}

bool TKsDateEdit::HasDate() const {
  TDateTime value;
  return TryStrToDate(Edit->text().trimmed().toStdString(), value);
}

TDateTime TKsDateEdit::GetDate() const {
  TDateTime value;
  if (!TryStrToDate(Edit->text().trimmed().toStdString(), value)) return NoDate;
  return value;
}

void TKsDateEdit::SetDate(TDateTime value) {
  if (!IsCalendarDateTime(value) || value.Val == NoDate.Val)
    Edit->clear();
  else
    Edit->setText(QString::fromStdString(DateToStr(value)));
}

void TKsDateEdit::Clear() {
  Edit->clear();
}

QString TKsDateEdit::Text() const {
  return Edit->text();
}

void TKsDateEdit::SetText(const QString& text) {
  Edit->setText(text);
}

void TKsDateEdit::SetReadOnly(bool value) {
  // The disabled button stops the mouse only; F4 and Alt+Down are stopped by the read-only test in
  // ShowCalendar.
  Edit->setReadOnly(value);
  CalendarButton->setEnabled(!value);
}

void TKsDateEdit::ShowCalendar() {
  if (Edit->isReadOnly()) return;
  auto* menu = new QMenu(this);
  // The menu frees itself on closing and takes the calendar and the action, its children, with it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* calendar = new QCalendarWidget(menu);
  calendar->setObjectName("Calendar");
  calendar->setGridVisible(true);
  calendar->setSelectedDate(ToQDate(HasDate() ? GetDate() : Date()));
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(calendar);
  menu->addAction(action);
  connect(calendar, &QCalendarWidget::activated, menu, [this, menu](const QDate& date) {
    SetDate(FromQDate(date));
    menu->close();
    Edit->setFocus();
  });
  connect(calendar, &QCalendarWidget::clicked, menu, [this, menu](const QDate& date) {
    SetDate(FromQDate(date));
    menu->close();
    Edit->setFocus();
  });
  // popup returns at once, so the choice arrives later through the two connections above. The
  // focus is moved after it, so that the arrow keys work in the calendar.
  menu->popup(mapToGlobal(QPoint(0, height())));
  calendar->setFocus();
}
