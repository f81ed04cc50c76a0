#pragma once
// The clock (Now, Date, Time) fixed for a test: at one moment, or at what a
// function returns; the system clock comes back when the object goes.

#include "foundation/ksSysUtils.h"

#include <utility>

class TFixedClock {
public:
  explicit TFixedClock(TDateTime at) { Set(at); }
  explicit TFixedClock(TClockFunc clock) { SetClock(std::move(clock)); }
  ~TFixedClock() { SetClock(nullptr); }
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;

  // Moves the clock to another moment.
  void Set(TDateTime at) {
    SetClock([at] { return at; });
  }
};
