#include "designer/output/uChartPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "designer/output/uOutputDlgSupport.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/outputs/uSSChart.h"
#include "foundation/ksFormatUtils.h"
#include "ui/uQtAdapt.h"

namespace {

const QColor SeriesColours[] = {QColor(0x44, 0x72, 0xC4), QColor(0xED, 0x7D, 0x31), QColor(0xA5, 0xA5, 0xA5),
                                QColor(0xFF, 0xC0, 0x00), QColor(0x5B, 0x9B, 0xD5), QColor(0x70, 0xAD, 0x47)};

QColor SeriesColour(std::size_t n) {
  return SeriesColours[n % std::size(SeriesColours)];
}

enum class TFamily { Column, Bar, Line, Area, Pie, Doughnut, Scatter, Radar };
enum class TStacking { None, Stacked, Percent };

struct TFlatForm {
  TFamily Family = TFamily::Column;
  TStacking Stacking = TStacking::None;
  bool Markers = false;
  bool Filled = false;
};

TFlatForm FlatForm(int chartType) {
  TXlsxChartType type = TXlsxChartType::Column;
  bool markers = false;
  ExcelChartType(chartType, type, markers);
  using T = TXlsxChartType;
  TFlatForm form;
  form.Markers = markers;
  switch (type) {
  case T::Area:
    form.Family = TFamily::Area;
    break;
  case T::AreaStacked:
    form = {TFamily::Area, TStacking::Stacked};
    break;
  case T::AreaStacked100:
    form = {TFamily::Area, TStacking::Percent};
    break;
  case T::Bar:
    form.Family = TFamily::Bar;
    break;
  case T::BarStacked:
    form = {TFamily::Bar, TStacking::Stacked};
    break;
  case T::BarStacked100:
    form = {TFamily::Bar, TStacking::Percent};
    break;
  case T::Column:
    form.Family = TFamily::Column;
    break;
  case T::ColumnStacked:
    form = {TFamily::Column, TStacking::Stacked};
    break;
  case T::ColumnStacked100:
    form = {TFamily::Column, TStacking::Percent};
    break;
  case T::Doughnut:
    form.Family = TFamily::Doughnut;
    break;
  case T::Line:
    form.Family = TFamily::Line;
    break;
  case T::LineStacked:
    form.Family = TFamily::Line, form.Stacking = TStacking::Stacked;
    break;
  case T::LineStacked100:
    form.Family = TFamily::Line, form.Stacking = TStacking::Percent;
    break;
  case T::Pie:
    form.Family = TFamily::Pie;
    break;
  case T::Scatter:
    form = {TFamily::Scatter, TStacking::None, true};
    break;
  case T::ScatterStraight:
    form.Family = TFamily::Scatter;
    break;
  case T::ScatterStraightMarkers:
    form = {TFamily::Scatter, TStacking::None, true};
    break;
  case T::ScatterSmooth:
    form.Family = TFamily::Scatter;
    break;
  case T::ScatterSmoothMarkers:
    form = {TFamily::Scatter, TStacking::None, true};
    break;
  case T::Radar:
    form.Family = TFamily::Radar;
    break;
  case T::RadarMarkers:
    form = {TFamily::Radar, TStacking::None, true};
    break;
  case T::RadarFilled:
    form = {TFamily::Radar, TStacking::None, false, true};
    break;
  }
  return form;
}

// The texts of the cells of a range, row by row.
std::vector<std::string> RangeTexts(const std::string& ref,
                                    const std::function<std::string(int col, int row)>& cellText,
                                    const std::function<bool(const std::string& ref)>& ownRange) {
  std::vector<std::string> texts;
  int left = 0, top = 0, right = 0, bottom = 0;
  if (ref.find('!') != std::string::npos && ownRange && !ownRange(ref)) return texts;
  if (!ParseChartRange(ref, left, top, right, bottom)) return texts;
  // A preview of a sheet's worth of cells says nothing more than a few hundred.
  const long long cells = static_cast<long long>(right - left + 1) * (bottom - top + 1);
  if (cells > 1000) return texts;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) {
      try {
        texts.push_back(cellText ? cellText(col, row) : std::string());
      } catch (const std::exception&) {
        texts.emplace_back();
      }
    }
  return texts;
}

QString Number(double value) {
  return QStr(FormatFloat("0.##", value));
}

} // namespace

std::vector<TPreviewSeries> ReadPreviewSeries(const TksSSChart& chart,
                                              const std::function<std::string(int col, int row)>& cellText,
                                              const std::function<bool(const std::string& ref)>& ownRange) {
  std::vector<TPreviewSeries> result;
  for (const TksSSChartSeries& series : chart.Series) {
    TPreviewSeries drawn;
    for (const std::string& text : RangeTexts(series.ValueRange, cellText, ownRange)) {
      double value = 0;
      drawn.Values.push_back(ParseCellNumber(text, value) ? value : 0);
    }
    drawn.Categories = RangeTexts(series.CategoryLabelsRange, cellText, ownRange);
    drawn.Name = series.SeriesName;
    if (!series.NameRange.empty()) {
      const std::vector<std::string> names = RangeTexts(series.NameRange, cellText, ownRange);
      if (!names.empty() && !names.front().empty()) drawn.Name = names.front();
    }
    if (drawn.Name.empty()) drawn.Name = "Series" + std::to_string(result.size() + 1);
    result.push_back(std::move(drawn));
  }
  return result;
}

TChartPreview::TChartPreview(const TksSSChart& chart, std::function<std::string(int col, int row)> cellText,
                             std::function<bool(const std::string& ref)> ownRange, QWidget* parent)
    : QWidget(parent), FChart(chart), FCellText(std::move(cellText)), FOwnRange(std::move(ownRange)) {
  setObjectName("ChartPreview");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TChartPreview::sizeHint() const {
  const int line = fontMetrics().height();
  return {line * 26, line * 18};
}

QSize TChartPreview::minimumSizeHint() const {
  const int line = fontMetrics().height();
  return {line * 14, line * 10};
}

void TChartPreview::paintEvent(QPaintEvent*) {
  FDrawn = ReadPreviewSeries(FChart, FCellText, FOwnRange);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int line = fontMetrics().height();
  QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
  if (FChart.ChartAreaShadow) painter.fillRect(area.translated(3, 3), QColor(0, 0, 0, 60));
  // A chart never coloured (0) or automatic (-1) keeps the workbook's white.
  const bool chartAuto = FChart.ChartAreaColour == 0 || FChart.ChartAreaColour == -1;
  painter.fillRect(area, chartAuto ? QColor(Qt::white) : QColorOf(FChart.ChartAreaColour));
  painter.setPen(FChart.ChartAreaBorder ? QPen(Qt::black, 1) : QPen(QColor(200, 200, 200), 1));
  painter.drawRect(area);
  QFont font = this->font();
  if (!FChart.ChartAreaFontName.empty()) font.setFamily(QStr(FChart.ChartAreaFontName));
  painter.setFont(font);
  painter.setPen(Qt::black);
  QRectF inner = area.adjusted(line * 0.5, line * 0.5, -line * 0.5, -line * 0.5);
  if (!FChart.Title.empty()) {
    QFont titleFont = font;
    titleFont.setBold(true);
    titleFont.setPointSizeF(font.pointSizeF() * 1.3);
    painter.setFont(titleFont);
    const QRectF titleRect(inner.left(), inner.top(), inner.width(), QFontMetricsF(titleFont).height() * 1.3);
    painter.drawText(titleRect, Qt::AlignCenter, QStr(FChart.Title));
    inner.setTop(titleRect.bottom());
    painter.setFont(font);
  }
  if (FDrawn.empty()) {
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, "No series to draw yet");
    return;
  }
  const TFlatForm form = FlatForm(FChart.ChartType);
  const bool pieLike = form.Family == TFamily::Pie || form.Family == TFamily::Doughnut;
  // Legend entries: the series, or the categories of a pie's one series.
  std::vector<std::pair<QString, QColor>> legend;
  if (pieLike) {
    const TPreviewSeries& first = FDrawn.front();
    for (std::size_t i = 0; i < first.Values.size(); ++i)
      legend.emplace_back(i < first.Categories.size() ? QStr(first.Categories[i]) : QString::number(i + 1),
                          SeriesColour(i));
  } else {
    for (std::size_t i = 0; i < FDrawn.size(); ++i)
      legend.emplace_back(QStr(FDrawn[i].Name), SeriesColour(i));
  }
  if (FChart.HasLegend && !legend.empty()) {
    const QFontMetricsF metrics(font);
    const qreal swatch = metrics.height() * 0.7;
    qreal widest = 0;
    for (const auto& entry : legend)
      widest = std::max(widest, metrics.horizontalAdvance(entry.first));
    const qreal entryWidth = swatch + 6 + widest + 10;
    const qreal entryHeight = metrics.height() * 1.2;
    const int position = FChart.LegendPosition;
    const bool across = position == LegendBottom || position == LegendTop;
    const qreal legendWidth = across ? std::min(inner.width(), entryWidth * legend.size()) : entryWidth;
    const int perRow = across ? std::max(1, static_cast<int>(inner.width() / entryWidth)) : 1;
    const qreal legendHeight = entryHeight * ((static_cast<int>(legend.size()) + perRow - 1) / perRow);
    QRectF box;
    if (position == LegendBottom) {
      box = QRectF(inner.center().x() - legendWidth / 2, inner.bottom() - legendHeight, legendWidth,
                   legendHeight);
      inner.setBottom(box.top() - 4);
    } else if (position == LegendTop) {
      box = QRectF(inner.center().x() - legendWidth / 2, inner.top(), legendWidth, legendHeight);
      inner.setTop(box.bottom() + 4);
    } else if (position == LegendLeft) {
      box = QRectF(inner.left(), inner.center().y() - legendHeight / 2, legendWidth, legendHeight);
      inner.setLeft(box.right() + 4);
    } else if (position == LegendCorner) {
      box = QRectF(inner.right() - legendWidth, inner.top(), legendWidth, legendHeight);
      inner.setRight(box.left() - 4);
    } else {
      box = QRectF(inner.right() - legendWidth, inner.center().y() - legendHeight / 2, legendWidth,
                   legendHeight);
      inner.setRight(box.left() - 4);
    }
    for (std::size_t i = 0; i < legend.size(); ++i) {
      const qreal x = box.left() + (i % perRow) * entryWidth;
      const qreal y = box.top() + (i / perRow) * entryHeight;
      painter.fillRect(QRectF(x, y + (entryHeight - swatch) / 2, swatch, swatch), legend[i].second);
      painter.setPen(Qt::black);
      painter.drawText(QRectF(x + swatch + 6, y, widest + 10, entryHeight), Qt::AlignVCenter | Qt::AlignLeft,
                       legend[i].first);
    }
  }
  // Axis titles.
  if (!pieLike && form.Family != TFamily::Radar) {
    if (!FChart.CategoryTitle.empty()) {
      const QRectF titleRect(inner.left(), inner.bottom() - line * 1.2, inner.width(), line * 1.2);
      painter.drawText(titleRect, Qt::AlignCenter, QStr(FChart.CategoryTitle));
      inner.setBottom(titleRect.top());
    }
    if (!FChart.AxisTitle.empty()) {
      painter.save();
      painter.translate(inner.left() + line * 0.6, inner.center().y());
      painter.rotate(-90);
      painter.drawText(QRectF(-inner.height() / 2, -line * 0.6, inner.height(), line * 1.2), Qt::AlignCenter,
                       QStr(FChart.AxisTitle));
      painter.restore();
      inner.setLeft(inner.left() + line * 1.2);
    }
  }
  const bool plotAuto = FChart.PlotAreaColour == 0 || FChart.PlotAreaColour == -1;
  if (!plotAuto) painter.fillRect(inner, QColorOf(FChart.PlotAreaColour));
  if (FChart.PlotAreaBorder) {
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(inner);
  }
  const bool labels = FChart.HasDataLabels();
  const int labelType = FChart.labValue ? 2 : FChart.labPercentage ? 5 : 4;

  if (pieLike) {
    const TPreviewSeries& first = FDrawn.front();
    double total = 0;
    for (double value : first.Values)
      total += std::max(0.0, value);
    const qreal size = std::min(inner.width(), inner.height()) * 0.85;
    const QRectF pie(inner.center().x() - size / 2, inner.center().y() - size / 2, size, size);
    int start = 90 * 16;
    for (std::size_t i = 0; i < first.Values.size() && total > 0; ++i) {
      const int span = static_cast<int>(std::lround(std::max(0.0, first.Values[i]) / total * 360 * 16));
      painter.setPen(QPen(Qt::white, 1));
      painter.setBrush(SeriesColour(i));
      painter.drawPie(pie, start, -span);
      if (labels) {
        const double middle = (start - span / 2.0) / 16.0 * M_PI / 180.0;
        const QPointF at(pie.center().x() + std::cos(middle) * size * 0.33,
                         pie.center().y() - std::sin(middle) * size * 0.33);
        QString text = labelType == 2 ? Number(first.Values[i])
                       : labelType == 5
                           ? Number(std::max(0.0, first.Values[i]) / total * 100) + "%"
                           : (i < first.Categories.size() ? QStr(first.Categories[i]) : QString());
        painter.setPen(Qt::black);
        painter.drawText(QRectF(at.x() - line * 3, at.y() - line / 2.0, line * 6, line), Qt::AlignCenter,
                         text);
      }
      start -= span;
    }
    if (form.Family == TFamily::Doughnut) {
      painter.setBrush(chartAuto ? QColor(Qt::white) : QColorOf(FChart.ChartAreaColour));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(pie.center(), size * 0.25, size * 0.25);
    }
    return;
  }

  // Values per category, after stacking.
  std::size_t points = 0;
  for (const TPreviewSeries& series : FDrawn)
    points = std::max(points, series.Values.size());
  if (points == 0) return;
  std::vector<double> totals(points, 0);
  for (const TPreviewSeries& series : FDrawn)
    for (std::size_t i = 0; i < series.Values.size(); ++i)
      totals[i] += std::fabs(series.Values[i]);
  auto valueAt = [&](std::size_t s, std::size_t i) {
    return i < FDrawn[s].Values.size() ? FDrawn[s].Values[i] : 0.0;
  };
  auto shown = [&](std::size_t s, std::size_t i) {
    const double value = valueAt(s, i);
    return form.Stacking == TStacking::Percent && totals[i] > 0 ? value / totals[i] * 100 : value;
  };
  double low = 0, high = 0;
  for (std::size_t i = 0; i < points; ++i) {
    double sum = 0;
    for (std::size_t s = 0; s < FDrawn.size(); ++s) {
      const double value = shown(s, i);
      sum = form.Stacking == TStacking::None ? value : sum + value;
      low = std::min(low, sum);
      high = std::max(high, sum);
    }
  }
  if (high <= low) high = low + 1;
  // Round the scale out to a step of 1, 2 or 5 times a power of ten.
  const double rough = (high - low) / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = magnitude;
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (rough <= factor * magnitude) {
      step = factor * magnitude;
      break;
    }
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  const int ticks = std::max(1, static_cast<int>(std::lround((high - low) / step)));

  if (form.Family == TFamily::Radar) {
    const qreal radius = std::min(inner.width(), inner.height()) * 0.42;
    const QPointF centre = inner.center();
    painter.setPen(QPen(QColor(190, 190, 190), 1));
    for (std::size_t i = 0; i < points; ++i) {
      const double angle = M_PI / 2 - 2 * M_PI * i / points;
      painter.drawLine(centre, centre + QPointF(std::cos(angle) * radius, -std::sin(angle) * radius));
    }
    for (std::size_t s = 0; s < FDrawn.size(); ++s) {
      QPolygonF polygon;
      for (std::size_t i = 0; i < points; ++i) {
        const double angle = M_PI / 2 - 2 * M_PI * i / points;
        const double r = (shown(s, i) - low) / (high - low) * radius;
        polygon << centre + QPointF(std::cos(angle) * r, -std::sin(angle) * r);
      }
      QColor colour = SeriesColour(s);
      painter.setPen(QPen(colour, 2));
      colour.setAlpha(90);
      painter.setBrush(form.Filled ? QBrush(colour) : QBrush(Qt::NoBrush));
      painter.drawPolygon(polygon);
    }
    return;
  }

  // Axes: categories along the bottom (the left for bars), values across.
  const bool horizontal = form.Family == TFamily::Bar;
  const QFontMetricsF metrics(font);
  qreal valueLabelWidth = 0;
  for (int tick = 0; tick <= ticks; ++tick)
    valueLabelWidth = std::max(valueLabelWidth, metrics.horizontalAdvance(Number(low + step * tick)));
  QRectF plot = inner.adjusted(valueLabelWidth + 8, line * 0.5, -line * 0.5, -line * 1.4);
  if (horizontal) plot = inner.adjusted(line * 4, line * 0.5, -line * 0.5, -line * 1.4);
  auto valuePos = [&](double value) {
    const double f = (value - low) / (high - low);
    return horizontal ? plot.left() + f * plot.width() : plot.bottom() - f * plot.height();
  };
  painter.setPen(QPen(QColor(200, 200, 200), 1));
  for (int tick = 0; tick <= ticks; ++tick) {
    const double value = low + step * tick;
    const qreal at = valuePos(value);
    painter.setPen(QPen(QColor(217, 217, 217), 1));
    if (horizontal) {
      painter.drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
      painter.setPen(Qt::black);
      painter.drawText(QRectF(at - line * 2, plot.bottom() + 2, line * 4, line), Qt::AlignCenter,
                       Number(value));
    } else {
      painter.drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
      painter.setPen(Qt::black);
      painter.drawText(QRectF(inner.left(), at - line / 2.0, valueLabelWidth + 4, line),
                       Qt::AlignRight | Qt::AlignVCenter, Number(value));
    }
  }
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(horizontal ? QLineF(plot.topLeft(), plot.bottomLeft())
                              : QLineF(plot.bottomLeft(), plot.bottomRight()));
  const std::vector<std::string>& categories = FDrawn.front().Categories;
  const qreal slot = (horizontal ? plot.height() : plot.width()) / points;
  for (std::size_t i = 0; i < points; ++i) {
    const QString text = i < categories.size() ? QStr(categories[i]) : QString::number(i + 1);
    if (horizontal)
      painter.drawText(QRectF(inner.left(), plot.top() + slot * i, line * 3.8, slot),
                       Qt::AlignRight | Qt::AlignVCenter,
                       metrics.elidedText(text, Qt::ElideRight, line * 3.8));
    else
      painter.drawText(QRectF(plot.left() + slot * i, plot.bottom() + 2, slot, line), Qt::AlignCenter,
                       metrics.elidedText(text, Qt::ElideRight, slot));
  }
  auto drawLabel = [&](QPointF at, std::size_t s, std::size_t i) {
    if (!labels) return;
    QString text = labelType == 2 ? Number(valueAt(s, i))
                   : labelType == 5 && totals[i] > 0
                       ? Number(std::fabs(valueAt(s, i)) / totals[i] * 100) + "%"
                   : i < categories.size() ? QStr(categories[i])
                                           : QString();
    painter.setPen(Qt::black);
    painter.drawText(QRectF(at.x() - line * 3, at.y() - line * 1.1, line * 6, line), Qt::AlignCenter, text);
  };

  if (form.Family == TFamily::Column || form.Family == TFamily::Bar) {
    const std::size_t groups = form.Stacking == TStacking::None ? FDrawn.size() : 1;
    const qreal barSpan = slot * 0.7 / groups;
    for (std::size_t i = 0; i < points; ++i) {
      double base = 0;
      for (std::size_t s = 0; s < FDrawn.size(); ++s) {
        const double value = shown(s, i);
        const double from = form.Stacking == TStacking::None ? 0 : base;
        const double to = from + value;
        base = to;
        const qreal offset = slot * 0.15 + (form.Stacking == TStacking::None ? barSpan * s : 0);
        QRectF bar;
        if (horizontal)
          bar = QRectF(QPointF(valuePos(from), plot.top() + slot * i + offset),
                       QPointF(valuePos(to), plot.top() + slot * i + offset + barSpan))
                    .normalized();
        else
          bar = QRectF(QPointF(plot.left() + slot * i + offset, valuePos(to)),
                       QPointF(plot.left() + slot * i + offset + barSpan, valuePos(from)))
                    .normalized();
        painter.fillRect(bar, SeriesColour(s));
        drawLabel(horizontal ? QPointF(bar.right() + line, bar.center().y() + line / 2.0)
                             : QPointF(bar.center().x(), bar.top()),
                  s, i);
      }
    }
    return;
  }

  // Lines, areas and scatter: one point per category.
  std::vector<double> base(points, 0);
  for (std::size_t s = 0; s < FDrawn.size(); ++s) {
    QPolygonF polygon;
    std::vector<double> previous = base;
    for (std::size_t i = 0; i < points; ++i) {
      const double value = shown(s, i) + (form.Stacking == TStacking::None ? 0 : base[i]);
      if (form.Stacking != TStacking::None) base[i] = value;
      polygon << QPointF(plot.left() + slot * (i + 0.5), valuePos(value));
    }
    const QColor colour = SeriesColour(s);
    if (form.Family == TFamily::Area) {
      QPolygonF filled = polygon;
      for (std::size_t i = points; i-- > 0;)
        filled << QPointF(plot.left() + slot * (i + 0.5),
                          valuePos(form.Stacking == TStacking::None ? 0 : previous[i]));
      painter.setPen(Qt::NoPen);
      QColor fill = colour;
      fill.setAlpha(form.Stacking == TStacking::None ? 150 : 255);
      painter.setBrush(fill);
      painter.drawPolygon(filled);
    } else {
      painter.setPen(QPen(colour, 2));
      painter.setBrush(Qt::NoBrush);
      // A plain scatter chart shows its points only.
      if (FChart.ChartType != -4169) painter.drawPolyline(polygon);
      if (form.Markers) {
        painter.setBrush(colour);
        for (const QPointF& point : polygon)
          painter.drawEllipse(point, 3, 3);
      }
    }
    for (std::size_t i = 0; i < points; ++i)
      drawLabel(polygon[static_cast<int>(i)], s, i);
  }
}
