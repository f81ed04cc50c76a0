/*
 * Keeps the line style of a border's six edges and turns edge numbers, line styles and chart types
 * into the workbook's constants or names. Edge objects are made on demand: the setters and presets
 * write through GetEdge, which allocates, while FindEdge and GetLineStyle read without allocating.
 * The conversions are lookups in constant tables and share no state with the border objects.
 */
#include "engine/outputs/uSSStyles.h"

#include <iterator>

#include "foundation/ksObjectList.h"

// Written by hand because the unique_ptr array cannot be copied; FEdges starts out all null, so
// the assignment has nothing to free here.
TksSSBorderStyle::TksSSBorderStyle(const TksSSBorderStyle& other) : TksSSStyle() {
  *this = other;
}

TksSSBorderStyle& TksSSBorderStyle::operator=(const TksSSBorderStyle& other) {
  // Without this check a self-assignment would swap each edge for a new copy, and references
  // handed out by GetEdge would dangle.
  if (this == &other) return *this;
  // Each edge is copied into an object of its own, so the two borders never share one. An edge
  // missing in other also becomes missing here.
  for (int i = 0; i < EdgeCount; ++i)
    FEdges[i] = other.FEdges[i] ? std::make_unique<TksSSEdgeStyle>(*other.FEdges[i]) : nullptr;
  return *this;
}

// The reference lasts until Clear, an assignment to this border or its destruction frees the edge.
TksSSEdgeStyle& TksSSBorderStyle::GetEdge(int index) {
  if (index < 0 || index >= EdgeCount) RaiseListIndexError(index);
  auto& edge = FEdges[static_cast<std::size_t>(index)];
  if (!edge) edge = std::make_unique<TksSSEdgeStyle>(static_cast<unsigned char>(index));
  return *edge;
}

const TksSSEdgeStyle* TksSSBorderStyle::FindEdge(int index) const {
  // Unlike GetEdge, a bad index does not raise, so GetLineStyle(9) gives 0, the same answer as for
  // an edge not made yet.
  if (index < 0 || index >= EdgeCount) return nullptr;
  return FEdges[static_cast<std::size_t>(index)].get();
}

unsigned char TksSSBorderStyle::GetLineStyle(int index) const {
  const TksSSEdgeStyle* edge = FindEdge(index);
  return edge ? edge->LineStyle : LineStyleDefault;
}

void TksSSBorderStyle::SetAllEdges(unsigned char lineStyle) {
  // Edges are made even for style 0, so FindEdge then finds them, whereas after Clear it returns
  // null.
  for (int i = 0; i < EdgeCount; ++i)
    GetEdge(i).LineStyle = lineStyle;
}

void TksSSBorderStyle::SetOuterEdges(unsigned char lineStyle) {
  // Relies on the outer edges being numbered 0 to 3 without a gap; the inside edges 4 and 5 keep
  // what they had.
  for (int i = EdgeLeft; i <= EdgeBottom; ++i)
    GetEdge(i).LineStyle = lineStyle;
}

void TksSSBorderStyle::Clear() {
  for (auto& edge : FEdges)
    edge.reset();
}

void ApplyBorderPreset(TksSSBorderStyle& border, int borderType) {
  // Emptied first because a preset sets only its own edges: going from preset 4 to preset 1 must
  // leave just the top line, not all six.
  border.Clear();
  switch (borderType) {
  case 1:
    border.GetEdge(EdgeTop).LineStyle = LineStyleThin;
    break;
  case 2:
    border.GetEdge(EdgeBottom).LineStyle = LineStyleThin;
    break;
  case 3:
    border.GetEdge(EdgeBottom).LineStyle = LineStyleDouble;
    break;
  case 4:
    border.SetAllEdges(LineStyleThin);
    break;
  case 5:
    border.GetEdge(EdgeLeft).LineStyle = LineStyleThin;
    break;
  case 6:
    border.SetOuterEdges(LineStyleThin);
    break;
  case 7:
    border.GetEdge(EdgeRight).LineStyle = LineStyleThin;
    break;
  case 8:
    border.SetOuterEdges(LineStyleThick);
    break;
  case 9:
    border.GetEdge(EdgeBottom).LineStyle = LineStyleThick;
    break;
  case 10:
    border.GetEdge(EdgeTop).LineStyle = LineStyleThin;
    border.GetEdge(EdgeBottom).LineStyle = LineStyleThin;
    break;
  case 11:
    border.GetEdge(EdgeTop).LineStyle = LineStyleThin;
    border.GetEdge(EdgeBottom).LineStyle = LineStyleDouble;
    break;
  case 12:
    border.GetEdge(EdgeTop).LineStyle = LineStyleThin;
    border.GetEdge(EdgeBottom).LineStyle = LineStyleThick;
    break;
  default:
    break;
  }
}

TExcelBorderIndex EdgeToExcelBorder(int edge) {
  // Ordered by edge number, not by workbook index: edge 2 (right) gives 10 and edge 3 (bottom)
  // gives 9.
  static constexpr TExcelBorderIndex borders[EdgeCount] = {
      xlEdgeLeft, xlEdgeTop, xlEdgeRight, xlEdgeBottom, xlInsideVertical, xlInsideHorizontal};
  if (edge < 0 || edge >= EdgeCount) RaiseListIndexError(edge);
  return borders[edge];
}

namespace {

struct TLineStyleForm {
  TExcelLineStyle Style;
  TExcelBorderWeight Weight;
};

// The position is the line style number, so a new entry may only go at the end. Styles 1, 2, 5 and
// 7 are all xlContinuous and differ by weight alone, so a caller needs both values.
constexpr TLineStyleForm LineStyleForms[] = {
    {xlLineStyleNone, xlThin},  // 0 default
    {xlContinuous, xlThin},     // 1 thin
    {xlContinuous, xlMedium},   // 2 medium
    {xlDash, xlThin},           // 3 dashed
    {xlDot, xlThin},            // 4 dotted
    {xlContinuous, xlThick},    // 5 thick
    {xlDouble, xlThin},         // 6 double
    {xlContinuous, xlHairline}, // 7 hair
    {xlDash, xlMedium},         // 8 medium dashed
    {xlDashDot, xlThin},        // 9 dash dot
    {xlDashDot, xlMedium},      // 10 medium dash dot
    {xlDashDotDot, xlThin},     // 11 dash dot dot
    {xlDashDotDot, xlMedium},   // 12 medium dash dot dot
    {xlSlantDashDot, xlThin},   // 13 slanted dash dot
    {xlLineStyleNone, xlThin},  // 14 none
};

// Numbers outside the table, such as -1 or 15, fall back to entry 0.
const TLineStyleForm& LineStyleForm(int lineStyle) {
  if (lineStyle < 0 || lineStyle >= static_cast<int>(std::size(LineStyleForms))) return LineStyleForms[0];
  return LineStyleForms[lineStyle];
}

struct TChartTypeName {
  int Type;
  const char* Name;
};

// Both directions search from the top, so order matters for repeated names: 60 becomes "Bar
// Clustered", which reads back as 57. The names are also search keys, so rewording one makes its
// old text read back as 4.
constexpr TChartTypeName ChartTypeNames[] = {
    {1, "Area"},
    {4, "Line"},
    {5, "Pie"},
    {15, "Bubble"},
    {51, "Clustered column"},
    {52, "Stacked Column"},
    {53, "Stacked Column 100"},
    {54, "Clustered"},
    {55, "3D Column Stacked"},
    {56, "3D Column Stacked 100"},
    {57, "Bar Clustered"},
    {58, "Bar Stacked"},
    {59, "Bar Stacked 100"},
    {60, "Bar Clustered"},
    {61, "Bar Stacked"},
    {62, "Bar Stacked 100"},
    {63, "LineStacked"},
    {64, "LineStacked100"},
    {65, "LineMarkers"},
    {66, "LineMarkers Stacked"},
    {67, "LineMarkers Stacked 100"},
    {68, "Pie Of Pie"},
    {69, "Pie Exploded"},
    {70, "3D Pie Exploded"},
    {71, "Bar Of Pie"},
    {72, "XY Scatter Smooth"},
    {73, "XY Scatter Smooth No Markers"},
    {74, "XY Scatter Lines"},
    {75, "XY Scatter Lines No Markers"},
    {76, "Area Stacked"},
    {77, "Area Stacked 100"},
    {78, "3D Area Stacked"},
    {79, "3D Area Stacked 100"},
    {80, "Doughnut Exploded"},
    {81, "Radar Markers"},
    {82, "Radar Filled"},
    {83, "Surface"},
    {84, "Surface Wireframe"},
    {85, "Surface Top View"},
    {86, "Surface Top View Wireframe"},
    {87, "Bubble 3D Effect"},
    {88, "Stock HLC"},
    {89, "Stock OHLC"},
    {90, "Stock VHLC"},
    {91, "Stock VOHLC"},
    {92, "Cylinder Col Clustered"},
    {93, "Cylinder Col Stacked"},
    {94, "Cylinder Col Stacked100"},
    {95, "Cylinder Bar Clustered"},
    {96, "Cylinder Bar Stacked"},
    {97, "Cylinder Bar Stacked100"},
    {98, "Cylinder Col"},
    {99, "Cone Col Clustered"},
    {100, "Cone Col Stacked"},
    {101, "Cone Col Stacked100"},
    {102, "Cone Bar Clustered"},
    {103, "Cone Bar Stacked"},
    {104, "Cone Bar Stacked100"},
    {105, "Cone Col"},
    {106, "Pyramid Col Clustered"},
    {107, "Pyramid Col Stacked"},
    {108, "Pyramid Col Stacked100"},
    {109, "Pyramid Bar Clustered"},
    {110, "Pyramid Bar Stacked"},
    {111, "Pyramid Bar Stacked 100"},
    {112, "Pyramid Col"},
    {-4169, "XY Scatter"},
    {-4151, "Radar"},
    {-4120, "Doughnut"},
    {-4102, "3D Pie"},
    {-4101, "3D Line"},
    {-4100, "3D Column"},
    {-4098, "3D Area"},
};

} // namespace

TExcelLineStyle LineStyleToExcelStyle(int lineStyle) {
  return LineStyleForm(lineStyle).Style;
}

TExcelBorderWeight LineStyleToExcelWeight(int lineStyle) {
  return LineStyleForm(lineStyle).Weight;
}

std::string ChartTypeToText(int chartType) {
  for (const TChartTypeName& entry : ChartTypeNames)
    if (entry.Type == chartType) return entry.Name;
  return "Unknown";
}

int TextToChartType(const std::string& text) {
  for (const TChartTypeName& entry : ChartTypeNames)
    if (text == entry.Name) return entry.Type;
  // A number missing from the table does not survive the round trip: 2 becomes "Unknown", which
  // comes back as 4.
  return ChartTypeLine;
}
