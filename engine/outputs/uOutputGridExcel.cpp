#include "engine/outputs/uOutputGridExcel.h"

#include <cctype>
#include <charconv>

#include "foundation/ksSysUtils.h"

std::uint32_t ExcelColour(int bgr) {
  const auto c = static_cast<std::uint32_t>(bgr) & 0xFFFFFFu;
  return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c >> 16 & 0xFFu);
}

bool ExcelChartType(int chartType, TXlsxChartType& type, bool& markers) {
  using T = TXlsxChartType;
  markers = false;
  switch (chartType) {
  case 1:
    type = T::Area;
    return true;
  case 76:
    type = T::AreaStacked;
    return true;
  case 77:
    type = T::AreaStacked100;
    return true;
  case 4:
    type = T::Line;
    return true;
  case 63:
    type = T::LineStacked;
    return true;
  case 64:
    type = T::LineStacked100;
    return true;
  case 65:
    type = T::Line;
    markers = true;
    return true;
  case 66:
    type = T::LineStacked;
    markers = true;
    return true;
  case 67:
    type = T::LineStacked100;
    markers = true;
    return true;
  case 5:
    type = T::Pie;
    return true;
  case -4120:
    type = T::Doughnut;
    return true;
  case 51:
    type = T::Column;
    return true;
  case 52:
    type = T::ColumnStacked;
    return true;
  case 53:
    type = T::ColumnStacked100;
    return true;
  case 57:
    type = T::Bar;
    return true;
  case 58:
    type = T::BarStacked;
    return true;
  case 59:
    type = T::BarStacked100;
    return true;
  case -4169:
    type = T::Scatter;
    return true;
  case 72:
    type = T::ScatterSmoothMarkers;
    return true;
  case 73:
    type = T::ScatterSmooth;
    return true;
  case 74:
    type = T::ScatterStraightMarkers;
    return true;
  case 75:
    type = T::ScatterStraight;
    return true;
  case -4151:
    type = T::Radar;
    return true;
  case 81:
    type = T::RadarMarkers;
    return true;
  case 82:
    type = T::RadarFilled;
    return true;
  // Three-dimensional and special forms: the flat chart nearest to them.
  case -4098:
    type = T::Area;
    return false;
  case 78:
    type = T::AreaStacked;
    return false;
  case 79:
    type = T::AreaStacked100;
    return false;
  case -4101:
    type = T::Line;
    return false;
  case 88:
  case 89:
  case 90:
  case 91:
    type = T::Line;
    markers = true;
    return false;
  case 68:
  case 69:
  case 70:
  case 71:
  case -4102:
    type = T::Pie;
    return false;
  case 80:
    type = T::Doughnut;
    return false;
  case 15:
  case 87:
    type = T::Scatter;
    return false;
  case 54:
  case -4100:
  case 92:
  case 98:
  case 99:
  case 105:
  case 106:
  case 112:
    type = T::Column;
    return false;
  case 55:
  case 93:
  case 100:
  case 107:
    type = T::ColumnStacked;
    return false;
  case 56:
  case 94:
  case 101:
  case 108:
    type = T::ColumnStacked100;
    return false;
  case 60:
  case 95:
  case 102:
  case 109:
    type = T::Bar;
    return false;
  case 61:
  case 96:
  case 103:
  case 110:
    type = T::BarStacked;
    return false;
  case 62:
  case 97:
  case 104:
  case 111:
    type = T::BarStacked100;
    return false;
  case 83:
  case 84:
  case 85:
  case 86:
    type = T::Area;
    return false;
  default:
    type = T::Column;
    return false;
  }
}

namespace {

// -?(0|[1-9][0-9]*)(.[0-9]+)?([Ee][+-]?[0-9]+)? with at most 15 digits
// before the exponent.
bool IsPlainNumber(const std::string& text) {
  std::size_t i = 0, n = text.size(), digits = 0;
  if (i < n && text[i] == '-') ++i;
  if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  if (text[i] == '0' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1]))) return false;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i, ++digits;
  }
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
  }
  return i == n && digits <= 15;
}

bool IsoDate(const std::string& text, double& serial) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  TDateTime date;
  if (!TryEncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)),
                     date))
    return false;
  // The workbook counts days from 1900 (with its phantom 29 Feb 1900): dates
  // before March 1900 are kept as text.
  if (date.Val < 61) return false;
  serial = date.Val;
  return true;
}

} // namespace

TXlsxCell DataTextCell(int col, const std::string& text, int style) {
  if (text.empty()) return TXlsxCell::MakeBlank(col, style);
  if (IsPlainNumber(text)) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size())
      return TXlsxCell::MakeNumber(col, value, style);
  }
  double serial = 0;
  if (IsoDate(text, serial)) return TXlsxCell::MakeDate(col, serial, style);
  return TXlsxCell::MakeString(col, text, style);
}
