#pragma once
// Conversions at the driver edge: ISO date texts, code pages, UTF-16.

#include <memory>
#include <string>
#include <string_view>

#include "foundation/ksSysUtils.h"

// "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" or with ".zzz" when there are milliseconds.
std::string DateTimeToISO(TDateTime value, bool withTime);
std::string TimeToISO(TDateTime value);
// Reads "yyyy-mm-dd[( |T)hh:nn[:ss[.fff]]]" or "hh:nn[:ss[.fff]]".
bool TryISOToDateTime(std::string_view text, TDateTime& value);

// Text conversion between UTF-8 and a named code page ("WINDOWS-1252").
// Bytes that do not convert become "?" rather than stopping the read.
class TCodePageConverter {
public:
  explicit TCodePageConverter(const std::string& codePage);
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  std::string ToUTF8(std::string_view text) const;
  std::string FromUTF8(std::string_view text) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

std::u16string UTF8ToUTF16(std::string_view text);
std::string UTF16ToUTF8(std::u16string_view text);
