#pragma once
// Border styles of grid output objects and their workbook forms, and the
// names of the workbook's chart types.
//
// A border holds six edges, each with a line style: 0 left, 1 top, 2 right,
// 3 bottom, 4 inside vertical, 5 inside horizontal. Line styles: 0 default (no
// line), 1 thin, 2 medium, 3 dashed, 4 dotted, 5 thick, 6 double, 7 hair,
// 8 medium dashed, 9 dash dot, 10 medium dash dot, 11 dash dot dot, 12 medium
// dash dot dot, 13 slanted dash dot, 14 none.

#include <array>
#include <memory>
#include <string>

class TksSSStyle {
public:
  virtual ~TksSSStyle() = default;
};

class TksSSEdgeStyle : public TksSSStyle {
public:
  TksSSEdgeStyle() = default;
  explicit TksSSEdgeStyle(unsigned char edgeIndex) : EdgeIndex(edgeIndex) {}
  unsigned char EdgeIndex = 0;
  unsigned char LineStyle = 0;
};

inline constexpr int EdgeCount = 6;
inline constexpr unsigned char EdgeLeft = 0;
inline constexpr unsigned char EdgeTop = 1;
inline constexpr unsigned char EdgeRight = 2;
inline constexpr unsigned char EdgeBottom = 3;
inline constexpr unsigned char EdgeInsideVertical = 4;
inline constexpr unsigned char EdgeInsideHorizontal = 5;

inline constexpr unsigned char LineStyleDefault = 0;
inline constexpr unsigned char LineStyleThin = 1;
inline constexpr unsigned char LineStyleMedium = 2;
inline constexpr unsigned char LineStyleThick = 5;
inline constexpr unsigned char LineStyleDouble = 6;
inline constexpr unsigned char LineStyleNone = 14;

class TksSSBorderStyle : public TksSSStyle {
public:
  TksSSBorderStyle() = default;
  TksSSBorderStyle(const TksSSBorderStyle& other);
  TksSSBorderStyle& operator=(const TksSSBorderStyle& other);

  // The edge at index (0-5), made with LineStyle 0 when missing; raises
  // "List index out of bounds (<index>)" outside 0-5.
  TksSSEdgeStyle& GetEdge(int index);
  // The edge when it has been made, else null (nothing is made).
  const TksSSEdgeStyle* FindEdge(int index) const;
  // LineStyle of the edge, 0 when it has not been made.
  unsigned char GetLineStyle(int index) const;
  // All six edges; the outer edges 0 to 3.
  void SetAllEdges(unsigned char lineStyle);
  void SetOuterEdges(unsigned char lineStyle);
  // Frees every edge; they come back with LineStyle 0 on next use.
  void Clear();

private:
  std::array<std::unique_ptr<TksSSEdgeStyle>, EdgeCount> FEdges;
};

// Empties the border and sets the edges of a border preset 0 to 12 (0 none,
// 1 top thin, 2 bottom thin, 3 bottom double, 4 all six thin, 5 left thin,
// 6 outer thin, 7 right thin, 8 outer thick, 9 bottom thick, 10 top and bottom
// thin, 11 top thin and bottom double, 12 top thin and bottom thick). Other
// numbers leave the border empty.
void ApplyBorderPreset(TksSSBorderStyle& border, int borderType);

// The workbook's border indexes, line styles and weights (its own constants).
enum TExcelBorderIndex : int {
  xlEdgeLeft = 7,
  xlEdgeTop = 8,
  xlEdgeBottom = 9,
  xlEdgeRight = 10,
  xlInsideVertical = 11,
  xlInsideHorizontal = 12,
};
enum TExcelLineStyle : int {
  xlLineStyleNone = -4142,
  xlContinuous = 1,
  xlDash = -4115,
  xlDot = -4118,
  xlDouble = -4119,
  xlDashDot = 4,
  xlDashDotDot = 5,
  xlSlantDashDot = 13,
};
enum TExcelBorderWeight : int {
  xlHairline = 1,
  xlThin = 2,
  xlMedium = -4138,
  xlThick = 4,
};

// Edge 0-5 as the workbook's border index; raises "List index out of bounds
// (<edge>)" for any other edge.
TExcelBorderIndex EdgeToExcelBorder(int edge);
// Line style 0-14 as the workbook's line style and weight; any other number as
// no line, thin.
TExcelLineStyle LineStyleToExcelStyle(int lineStyle);
TExcelBorderWeight LineStyleToExcelWeight(int lineStyle);

// Chart types are the workbook's chart type numbers. ChartTypeToText gives
// "Unknown" for a number not in the table; TextToChartType reads a name back
// as the first number that carries it (case-sensitive), a name not in the
// table as 4 (Line).
inline constexpr int ChartTypeLine = 4;
inline constexpr int ChartTypeClusteredColumn = 51;
std::string ChartTypeToText(int chartType);
int TextToChartType(const std::string& text);
