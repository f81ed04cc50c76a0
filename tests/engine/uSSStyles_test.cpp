// Border styles, border presets, their workbook forms and the chart-type
// names both ways.

#include <gtest/gtest.h>

#include "engine/outputs/uSSStyles.h"
#include "foundation/ksSysUtils.h"

namespace {

// Pins the numbers behind spreadsheet formatting: the line style each edge of a border gets, the
// workbook values that edges and styles turn into, and the chart types that names stand for. The
// helper below reads a border through GetLineStyle into an array in edge order, so a whole border
// compares in one expectation. The expected values are literal tables, with out-of-range input
// tested beside them.
std::array<int, EdgeCount> LineStyles(const TksSSBorderStyle& border) {
  std::array<int, EdgeCount> styles{};
  for (int i = 0; i < EdgeCount; ++i)
    styles[i] = border.GetLineStyle(i);
  return styles;
}

TEST(SSStylesTest, EdgesAreMadeOnFirstUse) {
  TksSSBorderStyle border;
  EXPECT_EQ(nullptr, border.FindEdge(3));
  TksSSEdgeStyle& edge = border.GetEdge(3);
  EXPECT_EQ(3, edge.EdgeIndex);
  EXPECT_EQ(0, edge.LineStyle);
  EXPECT_EQ(&edge, border.FindEdge(3));
  // Valid edge indexes run from 0 to EdgeCount - 1, here 5; creation on first use must not extend
  // to indexes on either side of that range.
  EXPECT_THROW(border.GetEdge(6), Exception);
  EXPECT_THROW(border.GetEdge(-1), Exception);
  // Only edges 0 to 3 are outer ones, so the two inside edges stay at 0 while the others take 5,
  // the thick style.
  border.SetOuterEdges(LineStyleThick);
  EXPECT_EQ((std::array<int, EdgeCount>{5, 5, 5, 5, 0, 0}), LineStyles(border));
  border.SetAllEdges(LineStyleThin);
  EXPECT_EQ((std::array<int, EdgeCount>{1, 1, 1, 1, 1, 1}), LineStyles(border));
  // The copy must own its edges: if it shared them with the original, the Clear below would empty
  // it too and the last expectation would fail.
  TksSSBorderStyle copy = border;
  border.Clear();
  EXPECT_EQ(nullptr, border.FindEdge(0));
  EXPECT_EQ(0, border.GetEdge(0).LineStyle);
  EXPECT_EQ((std::array<int, EdgeCount>{1, 1, 1, 1, 1, 1}), LineStyles(copy));
}

TEST(SSStylesTest, BorderPresets) {
  using E = std::array<int, EdgeCount>; // left, top, right, bottom, inside vertical, inside horizontal
  const struct {
    int Preset;
    E Expected;
  } cases[] = {
      {0, E{0, 0, 0, 0, 0, 0}},  {1, E{0, 1, 0, 0, 0, 0}},  {2, E{0, 0, 0, 1, 0, 0}},
      {3, E{0, 0, 0, 6, 0, 0}},  {4, E{1, 1, 1, 1, 1, 1}},  {5, E{1, 0, 0, 0, 0, 0}},
      {6, E{1, 1, 1, 1, 0, 0}},  {7, E{0, 0, 1, 0, 0, 0}},  {8, E{5, 5, 5, 5, 0, 0}},
      {9, E{0, 0, 0, 5, 0, 0}},  {10, E{0, 1, 0, 1, 0, 0}}, {11, E{0, 1, 0, 6, 0, 0}},
      {12, E{0, 1, 0, 5, 0, 0}}, {13, E{0, 0, 0, 0, 0, 0}},
  };
  // One border serves all cases, so an edge left over from the case before would show. Presets 0
  // and 13 expect six zeros, which holds only if the medium lines are removed.
  TksSSBorderStyle border;
  for (const auto& c : cases) {
    border.SetAllEdges(LineStyleMedium); // a preset starts from an empty border
    ApplyBorderPreset(border, c.Preset);
    EXPECT_EQ(c.Expected, LineStyles(border)) << "preset " << c.Preset;
  }
}

TEST(SSStylesTest, WorkbookForms) {
  const TExcelBorderIndex borders[] = {xlEdgeLeft,   xlEdgeTop,        xlEdgeRight,
                                       xlEdgeBottom, xlInsideVertical, xlInsideHorizontal};
  for (int edge = 0; edge < EdgeCount; ++edge)
    EXPECT_EQ(borders[edge], EdgeToExcelBorder(edge));
  EXPECT_THROW(EdgeToExcelBorder(6), Exception);

  const struct {
    TExcelLineStyle Style;
    TExcelBorderWeight Weight;
  } lines[] = {
      {xlLineStyleNone, xlThin}, {xlContinuous, xlThin},
      {xlContinuous, xlMedium},  {xlDash, xlThin},
      {xlDot, xlThin},           {xlContinuous, xlThick},
      {xlDouble, xlThin},        {xlContinuous, xlHairline},
      {xlDash, xlMedium},        {xlDashDot, xlThin},
      {xlDashDot, xlMedium},     {xlDashDotDot, xlThin},
      {xlDashDotDot, xlMedium},  {xlSlantDashDot, xlThin},
      {xlLineStyleNone, xlThin},
  };
  // The style number is the index into the table, so the order of its rows matters. Styles 0 and
  // 14 share one result.
  for (int style = 0; style <= 14; ++style) {
    EXPECT_EQ(lines[style].Style, LineStyleToExcelStyle(style)) << style;
    EXPECT_EQ(lines[style].Weight, LineStyleToExcelWeight(style)) << style;
  }
  // Numbers outside 0 to 14 fall back to no line and thin weight instead of throwing, unlike a
  // wrong edge index.
  EXPECT_EQ(xlLineStyleNone, LineStyleToExcelStyle(15));
  EXPECT_EQ(xlThin, LineStyleToExcelWeight(-1));
}

TEST(SSStylesTest, ChartTypeNamesBothWays) {
  const struct {
    int Type;
    const char* Name;
    // Names are not unique, so a type may not survive the round trip: 60 is written as "Bar
    // Clustered", which reads back as 57. A name that is not known reads back as 4, the line
    // chart.
    int ReadBack;
  } cases[] = {
      {1, "Area", 1},
      {4, "Line", 4},
      {51, "Clustered column", 51},
      {57, "Bar Clustered", 57},
      {60, "Bar Clustered", 57},
      {61, "Bar Stacked", 58},
      {62, "Bar Stacked 100", 59},
      {94, "Cylinder Col Stacked100", 94},
      {111, "Pyramid Bar Stacked 100", 111},
      {112, "Pyramid Col", 112},
      {-4169, "XY Scatter", -4169},
      {-4098, "3D Area", -4098},
      {0, "Unknown", 4},
      {113, "Unknown", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Name, ChartTypeToText(c.Type)) << c.Type;
    EXPECT_EQ(c.ReadBack, TextToChartType(c.Name)) << c.Name;
  }
  // Names are case-sensitive.
  EXPECT_EQ(4, TextToChartType("clustered column"));
  EXPECT_EQ(4, TextToChartType(""));
  // Every number from 51 to 112 has a name.
  for (int type = 51; type <= 112; ++type)
    EXPECT_NE("Unknown", ChartTypeToText(type)) << type;
}

} // namespace
