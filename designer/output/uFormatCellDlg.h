#pragma once
// "Format Cells": picks the font style, font colour and cell colour of one
// conditional format; and the colour list both the format and the chart
// dialogs choose colours from.

#include <QComboBox>
#include <QDialog>
#include <vector>

#include "engine/outputs/uOutputFont.h"
#include "ui/uShellWindow.h"

class QCheckBox;
class QLabel;

// The spreadsheet's 56 colours (stored form: blue in the high byte), with
// the output designer's softer tints in entries 40 to 55.
const std::vector<int>& SpreadsheetPalette();

// A drop-down of colours, each entry a swatch and its name; a colour that is
// not listed is added as "Custom".
class TColourCombo : public QComboBox {
public:
  // firstEntry: an entry before the palette ("Default", black), or none when empty.
  explicit TColourCombo(const QString& firstEntry = QString(), QWidget* parent = nullptr);
  // The stored colour chosen.
  int Colour() const;
  void SetColour(int colour);
};

class TDlgFormatCells : public QDialog {
public:
  TDlgFormatCells(const TShellContext& context, int cellColour, const TOutputFont& font,
                  QWidget* parent = nullptr);
  ~TDlgFormatCells() override;

  TShellWindow& Shell() { return FShell; }
  QCheckBox* chkBold;
  QCheckBox* chkItalic;
  QCheckBox* chkUnderline;
  QCheckBox* chkStrikethrough;
  TColourCombo* cmbFontColour;
  TColourCombo* RzColorCells;
  QWidget* pnlPreview;
  QLabel* CaptionPreview;

  int CellColour() const;
  // The font with the boxes' style and the chosen colour.
  TOutputFont ChosenFont() const;

private:
  void DrawPreview();

  TShellWindow FShell;
  TOutputFont FFont;
};

// On OK cellColour and font take the choice.
bool ExecuteFormatCellsDlg(QWidget* parent, const TShellContext& context, int& cellColour, TOutputFont& font);
