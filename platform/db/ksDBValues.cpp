/*
 * Converts dates and times to and from ISO text, code pages to and from UTF-8, and UTF-8 to and
 * from UTF-16. The ISO writers fill a stack buffer and pass its end along, while the reader moves
 * one position through the text so that anything left over can be refused. A malformed date gives
 * false and an unknown code page raises an error, but bytes that cannot be converted are replaced
 * and the conversion goes on.
 */
#include "platform/db/ksDBValues.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iconv.h>
#include <mutex>

#include "foundation/ksStringFuncs.h"
#include "platform/db/ksDBTypes.h"

namespace {

// "yyyy-mm-dd" at out; returns the end.
char* WriteISODate(char* out, int year, int month, int day) {
  out = WritePaddedDigits(out, year, 4);
  *out++ = '-';
  out = WritePaddedDigits(out, month, 2);
  *out++ = '-';
  return WritePaddedDigits(out, day, 2);
}

// "hh:nn:ss", with ".zzz" when msec is not 0; returns the end.
char* WriteISOTime(char* out, int hour, int min, int sec, int msec) {
  out = WritePaddedDigits(out, hour, 2);
  *out++ = ':';
  out = WritePaddedDigits(out, min, 2);
  *out++ = ':';
  out = WritePaddedDigits(out, sec, 2);
  if (msec) {
    *out++ = '.';
    out = WritePaddedDigits(out, msec, 3);
  }
  return out;
}

} // namespace

// The digits are written directly: these texts are made for every date value
// a data set's rows carry, where the printf family is slow.
std::string DateTimeToISO(TDateTime value, bool withTime) {
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  // With a four-digit year the longest text, date, space and time with milliseconds, takes 23
  // characters.
  char buffer[64];
  char* end = WriteISODate(buffer, year, month, day);
  if (withTime) {
    DecodeTime(value, hour, min, sec, msec);
    *end++ = ' ';
    end = WriteISOTime(end, hour, min, sec, msec);
  }
  return std::string(buffer, end);
}

std::string TimeToISO(TDateTime value) {
  int hour, min, sec, msec;
  DecodeTime(value, hour, min, sec, msec);
  char buffer[40];
  return std::string(buffer, WriteISOTime(buffer, hour, min, sec, msec));
}

namespace {

// Reads exactly count digits at pos.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // pos moves only when all the digits were there; after a failure value may hold part of a
  // number.
  pos += count;
  return true;
}

// Takes hh:nn, hh:nn:ss or hh:nn:ss with a fraction of one or more digits. It stops at the first
// character it cannot use, so the caller must check that the text ended there.
bool ReadTime(std::string_view text, std::size_t& pos, TDateTime& time) {
  int hour = 0, min = 0, sec = 0, msec = 0;
  if (!ReadDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
      !ReadDigits(text, pos, 2, min))
    return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadDigits(text, pos, 2, sec)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      double fraction = 0, scale = 0.1;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        fraction += (text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return false;
      // ".25" adds 0.2 and 0.05 and gives 250. ".9996" would round to 1000, which is no valid
      // millisecond count, so it is held at 999 and not carried into the seconds.
      msec = static_cast<int>(std::lround(fraction * 1000));
      if (msec > 999) msec = 999;
    }
  }
  return TryEncodeTime(hour, min, sec, msec, time);
}

} // namespace

// value is written only on success. A date alone gets the time 0, and a bare time is stored
// without a date.
bool TryISOToDateTime(std::string_view text, TDateTime& value) {
  std::size_t pos = 0;
  TDateTime time(0);
  // A colon in third place tells a bare time from a date, which has a digit of its year there.
  if (text.size() >= 5 && text[2] == ':') {
    if (!ReadTime(text, pos, time) || pos != text.size()) return false;
    value = time;
    return true;
  }
  int year, month, day;
  if (!ReadDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !ReadDigits(text, pos, 2, day))
    return false;
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    // The whole text must be used up, so a zone mark as in "2024-05-01T10:00Z" makes the text
    // refused.
    if (!ReadTime(text, pos, time) || pos != text.size()) return false;
  }
  value = ComposeDateTime(date, time);
  return true;
}

// ---------------------------------------------------------------------------

struct TCodePageConverter::TImpl {
  // -1 is what iconv_open returns on failure; here it also marks a descriptor that is not open.
  iconv_t ToUTF8 = reinterpret_cast<iconv_t>(-1);
  iconv_t FromUTF8 = reinterpret_cast<iconv_t>(-1);
  // iconv keeps state per descriptor; one conversion at a time.
  std::mutex Lock;
};

TCodePageConverter::TCodePageConverter(const std::string& codePage) : FImpl(std::make_unique<TImpl>()) {
  FImpl->ToUTF8 = iconv_open("UTF-8", codePage.c_str());
  // The TRANSLIT suffix asks iconv for a similar character where the code page lacks the exact
  // one.
  FImpl->FromUTF8 = iconv_open((codePage + "//TRANSLIT").c_str(), "UTF-8");
  if (FImpl->ToUTF8 == reinterpret_cast<iconv_t>(-1) || FImpl->FromUTF8 == reinterpret_cast<iconv_t>(-1)) {
    // The destructor does not run when a constructor throws, so whichever descriptor did open is
    // closed here.
    if (FImpl->ToUTF8 != reinterpret_cast<iconv_t>(-1)) iconv_close(FImpl->ToUTF8);
    if (FImpl->FromUTF8 != reinterpret_cast<iconv_t>(-1)) iconv_close(FImpl->FromUTF8);
    throw EDatabaseError("Unknown code page " + codePage);
  }
}

TCodePageConverter::~TCodePageConverter() {
  if (!FImpl) return;
  if (FImpl->ToUTF8 != reinterpret_cast<iconv_t>(-1)) iconv_close(FImpl->ToUTF8);
  if (FImpl->FromUTF8 != reinterpret_cast<iconv_t>(-1)) iconv_close(FImpl->FromUTF8);
  FImpl->ToUTF8 = FImpl->FromUTF8 = reinterpret_cast<iconv_t>(-1);
}

namespace {

std::string Convert(iconv_t cd, std::string_view text) {
  std::string result;
  result.reserve(text.size() * 2);
  // Puts the descriptor back into its initial state, so nothing from an earlier text affects this
  // one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(buffer, out - buffer);
    // E2BIG only means the buffer is full: iconv has already advanced in and inLeft, and the next
    // round continues from there with an empty buffer.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or unconvertible byte: mark it and go on.
      result += '?';
      ++in;
      --inLeft;
    }
  }
  return result;
}

} // namespace

std::string TCodePageConverter::ToUTF8(std::string_view text) const {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  return Convert(FImpl->ToUTF8, text);
}

std::string TCodePageConverter::FromUTF8(std::string_view text) const {
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  return Convert(FImpl->FromUTF8, text);
}

// The lead byte's top bits give the length and its low bits start the code point. C3 A9 is a
// two-byte form: 3 shifted left by 6, joined with 29 hex, gives U+00E9.
std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, len = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07, len = 4;
    } else {
      result += u'\uFFFD';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text becomes one replacement character, and nothing
    // beyond the text is read.
    if (i + len > text.size()) {
      result += u'\uFFFD';
      break;
    }
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = text[i + k];
      if ((d >> 6) != 2) valid = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // After a bad sequence only its lead byte is skipped, so a good character behind it is kept:
    // C3 41 gives U+FFFD and then A.
    i += valid ? len : 1;
    if (!valid) {
      result += u'\uFFFD';
    } else if (cp >= 0x10000) {
      // UTF-16 needs two units above U+FFFF. For U+1F600 the rest is F600 hex; its upper bits make
      // D83D and its lower ten bits DE00.
      cp -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (cp >> 10));
      result += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      result += static_cast<char16_t>(cp);
    }
  }
  return result;
}

std::string UTF16ToUTF8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Two units are joined only when a high half is followed by a low one; a half on its own is
    // passed on as it stands.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUTF8Char(result, cp);
  }
  return result;
}
