#pragma once
// The font of an output object's cells and of a conditional format. Colours
// are the stored integers (blue in the high byte, so red is 255), converted
// only where a workbook or a window is drawn.

#include <string>

struct TOutputFont {
  std::string Name = "Arial";
  int Size = 10;
  int Colour = 0;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;

  bool operator==(const TOutputFont&) const = default;
};
