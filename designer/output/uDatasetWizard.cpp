/*
 * Asks how a dataset placed on the grid should look: a background colour and a border preset each
 * for header and data, and whether to apply an autofilter. ExecuteDatasetWizardDlg passes the
 * caller's choice to the constructor, which fills the controls, and after OK replaces it with what
 * Choice reads back. The border lists show pictures painted from the presets themselves, through
 * ApplyBorderPreset, so a picture follows its preset's definition.
 */
#include "designer/output/uDatasetWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "designer/output/uFormatCellDlg.h"
#include "designer/output/uOutputDlgSupport.h"
#include "engine/outputs/uSSStyles.h"

namespace {

// A picture of a block of cells framed by the border preset.
QIcon BorderPicture(int preset, int size) {
  // The pixmap holds twice the pixels in each direction, while the painter works in logical units.
  // With size 16 it is 64 by 32 pixels, drawn as 32 by 16, and the box starts at 2,2 and measures
  // 28 by 12.
  const qreal ratio = 2;
  QPixmap pixmap(QSize(size * 2, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  TksSSBorderStyle border;
  ApplyBorderPreset(border, preset);
  const QRectF box(2, 2, size * 2 - 4, size - 4);
  // Turns an edge's line style into a pen; 0 and 14 draw nothing. Width and dash pattern are
  // chosen separately: style 8 is 2 wide and dashed, style 5 is 3 wide and solid, and style 6
  // matches no case and stays solid at width 1.
  auto pen = [&](int edge) {
    const int style = border.GetLineStyle(edge);
    if (style == 0 || style == 14) return QPen(Qt::NoPen);
    QPen linePen(Qt::black);
    linePen.setWidthF(style == 2 || style == 8 || style == 10 || style == 12 ? 2 : style == 5 ? 3 : 1);
    if (style == 3 || style == 8) linePen.setStyle(Qt::DashLine);
    if (style == 4 || style == 7) linePen.setStyle(Qt::DotLine);
    if (style == 9 || style == 10 || style == 13) linePen.setStyle(Qt::DashDotLine);
    if (style == 11 || style == 12) linePen.setStyle(Qt::DashDotDotLine);
    return linePen;
  };
  // Faint grid lines, then the preset's edges: left, top, right, bottom,
  // inside vertical, inside horizontal.
  painter.setPen(QPen(QColor(220, 220, 220), 1));
  painter.drawRect(box);
  painter.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
  painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
  const QLineF lines[6] = {
      {box.topLeft(), box.bottomLeft()},
      {box.topLeft(), box.topRight()},
      {box.topRight(), box.bottomRight()},
      {box.bottomLeft(), box.bottomRight()},
      {QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom())},
      {QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y())},
  };
  // The position in lines is the edge number given to GetLineStyle, so the two orders must agree.
  // An edge without a line leaves the faint grid visible.
  for (int edge = 0; edge < 6; ++edge) {
    painter.setPen(pen(edge));
    painter.drawLine(lines[edge]);
  }
  return QIcon(pixmap);
}

// An item's index is its preset number, 0 for no border and then 1 to 12. Choice returns the index
// as the preset, so items must not be reordered or skipped.
QComboBox* BorderList(QWidget* parent, const char* name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  const int size = list->fontMetrics().height();
  list->setIconSize(QSize(size * 2, size));
  list->addItem(BorderPicture(0, size), "No Border");
  for (int preset = 1; preset <= 12; ++preset)
    list->addItem(BorderPicture(preset, size), "Border " + QString::number(preset));
  return list;
}

} // namespace

TdlgDatasetWizard::TdlgDatasetWizard(const TShellContext& context, const TDatasetWizardChoice& choice,
                                     QWidget* parent)
    : QDialog(parent), FShell(*this, context), FAutoFilterAllowed(choice.ApplyAutoFilter) {
  setObjectName("dlgDatasetWizard");
  setWindowTitle("Datset wizard");
  FShell.StateSection = "DatasetWizard";
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("Select the options below to format the dataset with headers and borders. Clicking "
                          "Cancel will cause an unformatted dataset to be placed on the grid.",
                          this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* form = new QFormLayout;
  cmbHColor = new TColourCombo(QString(), this);
  cmbHColor->setObjectName("cmbHColor");
  cmbHBorderIndex = BorderList(this, "cmbHBorderIndex");
  cmbCColor = new TColourCombo(QString(), this);
  cmbCColor->setObjectName("cmbCColor");
  cmbCBorderIndex = BorderList(this, "cmbCBorderIndex");
  form->addRow("Header back&ground", cmbHColor);
  form->addRow("Header &Border", cmbHBorderIndex);
  form->addRow("&Data background", cmbCColor);
  form->addRow("D&ata Border", cmbCBorderIndex);
  layout->addLayout(form);
  chkAutofilter = new QCheckBox("Apply Autofilter", this);
  chkAutofilter->setObjectName("chkAutofilter");
  layout->addWidget(chkAutofilter);
  AddDialogButtons(*this, FShell, *layout, "OK", "Datasetwizard", [this] { accept(); });

  cmbHColor->SetColour(choice.HeaderColour);
  cmbCColor->SetColour(choice.DataColour);
  // Both lists start at preset 4, whatever borders the incoming choice holds; only its colours and
  // autofilter flag are used.
  cmbHBorderIndex->setCurrentIndex(4);
  cmbCBorderIndex->setCurrentIndex(4);
  // On the way in ApplyAutoFilter says whether the filter may be offered; on the way out it is the
  // user's answer.
  if (!FAutoFilterAllowed) {
    chkAutofilter->setChecked(false);
    chkAutofilter->setEnabled(false);
  }
}

TdlgDatasetWizard::~TdlgDatasetWizard() = default;

// Starts from a new TDatasetWizardChoice, so a field added to that type keeps its default here
// until it is also set below.
TDatasetWizardChoice TdlgDatasetWizard::Choice() const {
  TDatasetWizardChoice choice;
  choice.HeaderBorder = cmbHBorderIndex->currentIndex();
  choice.DataBorder = cmbCBorderIndex->currentIndex();
  choice.HeaderColour = cmbHColor->Colour();
  choice.DataColour = cmbCColor->Colour();
  choice.ApplyAutoFilter = FAutoFilterAllowed && chkAutofilter->isChecked();
  return choice;
}

// Cancelling leaves choice as the caller passed it.
bool ExecuteDatasetWizardDlg(QWidget* parent, const TShellContext& context, TDatasetWizardChoice& choice) {
  TdlgDatasetWizard dialog(context, choice, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  choice = dialog.Choice();
  return true;
}
