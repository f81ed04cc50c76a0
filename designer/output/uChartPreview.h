#pragma once
// The chart designer's preview: a chart definition drawn with QPainter from
// the cells of the output's last run, in the flat form the workbook writer
// gives it (a type it cannot draw shows its stand-in).

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class TksSSChart;

// One series as the preview reads it from the cells.
struct TPreviewSeries {
  std::string Name;
  std::vector<double> Values;
  std::vector<std::string> Categories;
};

// The series of the chart with the texts of their cells; cellText reads one
// cell of the output's sheet (1-based), ownRange tells a range of that sheet.
std::vector<TPreviewSeries> ReadPreviewSeries(const TksSSChart& chart,
                                              const std::function<std::string(int col, int row)>& cellText,
                                              const std::function<bool(const std::string& ref)>& ownRange);

class TChartPreview : public QWidget {
public:
  TChartPreview(const TksSSChart& chart, std::function<std::string(int col, int row)> cellText,
                std::function<bool(const std::string& ref)> ownRange, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The series drawn last (for tests and the dialog's list).
  const std::vector<TPreviewSeries>& Drawn() const { return FDrawn; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const TksSSChart& FChart;
  std::function<std::string(int col, int row)> FCellText;
  std::function<bool(const std::string& ref)> FOwnRange;
  std::vector<TPreviewSeries> FDrawn;
};
