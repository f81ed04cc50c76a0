#pragma once
// A date edit that can be empty: the text is a date in the short date format
// or nothing, typed or picked from a calendar pop-up (Alt+Down or F4 opens
// it). The stock date edit always holds some date; a variable's date that is
// missing must show and stay missing.

#include <QWidget>
#include <functional>

#include "foundation/ksSysUtils.h"

class QLineEdit;
class QToolButton;

class TKsDateEdit : public QWidget {
public:
  explicit TKsDateEdit(QWidget* parent = nullptr);

  // The date shown; false when the edit is empty or its text is not a date.
  bool HasDate() const;
  // The date shown, NoDate when none.
  TDateTime GetDate() const;
  // NoDate (or any value that is no calendar date) empties the edit.
  void SetDate(TDateTime value);
  void Clear();
  QString Text() const;
  void SetText(const QString& text);
  // Opens the calendar pop-up on the date shown (today when none).
  void ShowCalendar();
  void SetReadOnly(bool value);

  // Told whenever the text changes (typed, picked or set).
  std::function<void()> OnChange;

  QLineEdit* Edit;
  QToolButton* CalendarButton;

protected:
  void focusInEvent(QFocusEvent* event) override;
};
