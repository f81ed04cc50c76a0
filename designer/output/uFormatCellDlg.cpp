/*
 * Lets the user pick the four style flags, the font colour and the cell colour of a format, and
 * supplies the palette and colour drop-down for it. The palette is turned once into stored
 * colours, and each drop-down entry keeps its stored value as item data, so colours are set and
 * read without going through their names. The dialog works on a copy of the font and redraws a
 * preview after each change. The caller's colour and font are written only after OK.
 */
#include "designer/output/uFormatCellDlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "designer/output/uOutputDlgSupport.h"

namespace {

// The workbook's standard colours as RGB, first 40 entries.
constexpr unsigned StandardRGB[40] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
};
// The designer's tints in entries 40 to 55, stored form.
constexpr int Tints[16] = {0xDDD9C3, 0xC5D9F1, 0xDBE5F1, 0xF2DDDC, 0xEAF1DD, 0xE5E0EC, 0xDBEEF3, 0xFDE9D9,
                           0xC5BE97, 0x8DB4E3, 0xB8CCE4, 0xE6B9B8, 0xD7E4BC, 0xB2A1C7, 0xB6DDE8, 0xFCD5B4};

QIcon Swatch(const QColor& colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(colour);
  QPainter painter(&pixmap);
  painter.setPen(Qt::gray);
  // A one pixel pen draws a rectangle one pixel wider and higher than its arguments, hence size -
  // 1: for size 16 the right and bottom edges fall on pixel 15, still inside the pixmap.
  painter.drawRect(0, 0, size - 1, size - 1);
  return QIcon(pixmap);
}

// Gives #RRGGBB, with red first, unlike the stored order: stored 0x0000FF reads "#FF0000".
QString ColourName(int stored) {
  return QColorOf(stored).name(QColor::HexRgb).toUpper();
}

} // namespace

// Built on the first call and shared afterwards. Red and blue of the first 40 entries are swapped,
// so 0xFFCC99 becomes 0x99CCFF; the tints are appended unchanged because they are in stored form
// already.
const std::vector<int>& SpreadsheetPalette() {
  static const std::vector<int> palette = [] {
    std::vector<int> colours;
    for (unsigned rgb : StandardRGB)
      colours.push_back(static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF)));
    colours.insert(colours.end(), std::begin(Tints), std::end(Tints));
    return colours;
  }();
  return palette;
}

TColourCombo::TColourCombo(const QString& firstEntry, QWidget* parent) : QComboBox(parent) {
  const int size = fontMetrics().height();
  setIconSize(QSize(size, size));
  // The first entry carries 0, which is also black. The test in the loop lets black in again under
  // its own name, but findData(0) still finds the first entry.
  if (!firstEntry.isEmpty()) addItem(Swatch(Qt::black, size), firstEntry, 0);
  for (int colour : SpreadsheetPalette()) {
    // The palette repeats some colours; each is listed once.
    if (findData(colour) >= 0 && (firstEntry.isEmpty() || colour != 0)) continue;
    addItem(Swatch(QColorOf(colour), size), ColourName(colour), colour);
  }
}

int TColourCombo::Colour() const {
  return currentIndex() < 0 ? 0 : currentData().toInt();
}

// Adds an entry when the colour is not listed, so that Colour() gives back just what was set:
// 0x123456 is added as "Custom #563412". The entry stays in the list, and a second call with the
// same colour finds it.
void TColourCombo::SetColour(int colour) {
  int index = findData(colour);
  if (index < 0) {
    addItem(Swatch(QColorOf(colour), iconSize().height()), "Custom " + ColourName(colour), colour);
    index = count() - 1;
  }
  setCurrentIndex(index);
}

TDlgFormatCells::TDlgFormatCells(const TShellContext& context, int cellColour, const TOutputFont& font,
                                 QWidget* parent)
    : QDialog(parent), FShell(*this, context), FFont(font) {
  setObjectName("DlgFormatCells");
  setWindowTitle("Format Cells");
  FShell.StateSection = "DlgFormatCells";
  auto* layout = new QVBoxLayout(this);
  auto* boxes = new QHBoxLayout;
  chkBold = new QCheckBox("Bold", this);
  chkBold->setObjectName("chkBold");
  chkItalic = new QCheckBox("Italic", this);
  chkItalic->setObjectName("chkItalic");
  chkUnderline = new QCheckBox("Underline", this);
  chkUnderline->setObjectName("chkUnderline");
  chkStrikethrough = new QCheckBox("Strikethrough", this);
  chkStrikethrough->setObjectName("chkStrikethrough");
  for (QCheckBox* box : {chkBold, chkItalic, chkUnderline, chkStrikethrough})
    boxes->addWidget(box);
  boxes->addStretch();
  layout->addLayout(boxes);
  auto* form = new QFormLayout;
  cmbFontColour = new TColourCombo(QString(), this);
  cmbFontColour->setObjectName("cmbFontColour");
  form->addRow("Font &colour", cmbFontColour);
  RzColorCells = new TColourCombo("Default", this);
  RzColorCells->setObjectName("RzColorCells");
  RzColorCells->setToolTip("Cell colour");
  form->addRow("C&ell colour", RzColorCells);
  layout->addLayout(form);
  pnlPreview = new QWidget(this);
  pnlPreview->setObjectName("pnlPreview");
  // Without this the panel would not paint the Window colour that DrawPreview sets in its palette.
  pnlPreview->setAutoFillBackground(true);
  auto* previewLayout = new QHBoxLayout(pnlPreview);
  CaptionPreview = new QLabel("AaBbCcYyZz", pnlPreview);
  CaptionPreview->setObjectName("CaptionPreview");
  CaptionPreview->setAlignment(Qt::AlignCenter);
  previewLayout->addWidget(CaptionPreview);
  pnlPreview->setMinimumHeight(CaptionPreview->sizeHint().height() * 3);
  layout->addWidget(pnlPreview, 1);
  AddDialogButtons(*this, FShell, *layout, "OK", "", [this] { accept(); });

  chkBold->setChecked(font.Bold);
  chkItalic->setChecked(font.Italic);
  chkUnderline->setChecked(font.Underline);
  chkStrikethrough->setChecked(font.StrikeOut);
  cmbFontColour->SetColour(font.Colour);
  RzColorCells->SetColour(cellColour);
  // Connected after the controls took their values, so that filling them does not redraw; the call
  // at the end draws the preview once.
  for (QCheckBox* box : {chkBold, chkItalic, chkUnderline, chkStrikethrough})
    connect(box, &QCheckBox::toggled, this, [this] { DrawPreview(); });
  connect(cmbFontColour, &QComboBox::currentIndexChanged, this, [this] { DrawPreview(); });
  connect(RzColorCells, &QComboBox::currentIndexChanged, this, [this] { DrawPreview(); });
  DrawPreview();
}

TDlgFormatCells::~TDlgFormatCells() = default;

int TDlgFormatCells::CellColour() const {
  return RzColorCells->Colour();
}

TOutputFont TDlgFormatCells::ChosenFont() const {
  // Starts from the font given, so that what the dialog does not offer, such as Size, comes back
  // unchanged.
  TOutputFont font = FFont;
  font.Bold = chkBold->isChecked();
  font.Italic = chkItalic->isChecked();
  font.Underline = chkUnderline->isChecked();
  font.StrikeOut = chkStrikethrough->isChecked();
  font.Colour = cmbFontColour->Colour();
  return font;
}

void TDlgFormatCells::DrawPreview() {
  const TOutputFont font = ChosenFont();
  QFont preview("Tahoma");
  // Qt needs a point size above 0, so a font without one is previewed at 10; ChosenFont still
  // returns the size as it was.
  preview.setPointSize(font.Size > 0 ? font.Size : 10);
  preview.setBold(font.Bold);
  preview.setItalic(font.Italic);
  preview.setUnderline(font.Underline);
  preview.setStrikeOut(font.StrikeOut);
  CaptionPreview->setFont(preview);
  QPalette labelPalette = CaptionPreview->palette();
  labelPalette.setColor(QPalette::WindowText, QColorOf(font.Colour));
  CaptionPreview->setPalette(labelPalette);
  QPalette panelPalette = pnlPreview->palette();
  panelPalette.setColor(QPalette::Window, QColorOf(CellColour()));
  pnlPreview->setPalette(panelPalette);
}

bool ExecuteFormatCellsDlg(QWidget* parent, const TShellContext& context, int& cellColour,
                           TOutputFont& font) {
  TDlgFormatCells dialog(context, cellColour, font, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  cellColour = dialog.CellColour();
  font = dialog.ChosenFont();
  return true;
}
