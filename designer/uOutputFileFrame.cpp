/*
 * Lists the output files of a query's last run and lets the user open, e-mail or drag them out.
 * FetchFiles gets the paths and Load turns them into rows; Query must be set before Load, or the
 * list stays empty. Each row keeps its file path and image number as item data, which the later
 * steps read back. Opening, mailing and dragging all pass through CanOpen, which looks at the disk
 * again, so a row's icon can be older than the answer. Mailing a dataset row leaves a copy in the
 * output folder, which RemoveMailCopies deletes after a drag.
 */
#include "designer/uOutputFileFrame.h"

#include <QAction>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "designer/uEmailOutput.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "platform/mail/ksDesktop.h"
#include "ui/uQtAdapt.h"

namespace fs = std::filesystem;

namespace {

// Data roles on column 0 of a row: the full path that opening and dragging use, and the number
// from ImageIndexOf. The visible text is just the caption.
constexpr int FileRole = Qt::UserRole;
constexpr int ImageRole = Qt::UserRole + 1;

// The error_code overload keeps an unreadable path from throwing; it counts as missing, as do an
// empty path and a folder.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// A page with the file kind written on it; a missing file's page is faded
// and crossed out.
QIcon FileIcon(const QString& kind, const QColor& colour, bool missing, const QWidget& widget) {
  // The page is drawn anew at each size rather than scaled, with measures as fractions of the
  // size. At 32 the page starts at 4.8, 1.6 and the band covers 14.4 to 27.2 from the top.
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(missing ? 0.6 : 1.0);
    const QRectF page(size * 0.15, size * 0.05, size * 0.7, size * 0.9);
    painter.setPen(QPen(widget.palette().color(QPalette::WindowText), std::max(1.0, size / 24.0)));
    painter.setBrush(Qt::white);
    painter.drawRect(page);
    const QRectF band(0, size * 0.45, size, size * 0.4);
    painter.fillRect(band, colour);
    QFont font = widget.font();
    // The lower bound of 6 pixels acts at size 16, where 16 * 0.3 gives 4; at 48 the text is 14
    // pixels high.
    font.setPixelSize(std::max(6, int(size * 0.3)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, kind);
    if (missing) {
      // A red badge with a cross in the corner: the kind stays readable.
      painter.setOpacity(1.0);
      const QRectF badge(size * 0.5, size * 0.5, size * 0.5, size * 0.5);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(200, 30, 30));
      painter.drawEllipse(badge);
      painter.setPen(QPen(Qt::white, std::max(1.2, size / 14.0)));
      const qreal inset = size * 0.14;
      painter.drawLine(badge.topLeft() + QPointF(inset, inset), badge.bottomRight() - QPointF(inset, inset));
      painter.drawLine(badge.topRight() + QPointF(-inset, inset),
                       badge.bottomLeft() + QPointF(inset, -inset));
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon ImageIcon(int image, const QWidget& widget) {
  static const struct {
    const char* Kind;
    QColor Colour;
  } kinds[] = {{"XLS", QColor(30, 120, 60)},
               {"CSV", QColor(40, 90, 170)},
               {"XML", QColor(150, 80, 20)},
               {"KQD", QColor(110, 50, 140)}};
  if (image < 0 || image > 7) return {};
  // Numbers 0 to 5 are two runs of three kinds, present then missing, so image 4 gives kind 1
  // (CSV) and missing. Numbers 6 and 7 share the fourth kind, where 7 is the missing one.
  const int kind = image >= 6 ? 3 : image % 3;
  const bool missing = image >= 6 ? image == 7 : image >= 3;
  return FileIcon(kinds[kind].Kind, kinds[kind].Colour, missing, widget);
}

} // namespace

TOutputFileList::TOutputFileList(TOutputFileFrame& frame, QWidget* parent)
    : QTreeWidget(parent), FFrame(frame) {}

// Replaces the tree's own drag, which would offer its rows, with one that offers file URLs. The
// QDrag takes over the data, and exec returns when the drag has ended, so the mail copies are
// removed only then.
void TOutputFileList::startDrag(Qt::DropActions) {
  QMimeData* data = FFrame.CreateDragData();
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  FFrame.RemoveMailCopies();
}

TOutputFileFrame::TOutputFileFrame(const TShellContext& context, QWidget* parent)
    : QWidget(parent), FContext(context) {
  setObjectName("OutputFileFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  actOpenOutput = ToolBar->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton), "&Open output");
  actOpenOutput->setObjectName("actOpenOutput");
  actOpenOutput->setShortcut(QKeySequence("Ctrl+O"));
  actOpenOutput->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  actEmail = ToolBar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), "&Email");
  actEmail->setObjectName("actEmail");
  actEmail->setToolTip("e-mail output");
  actEmail->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Both actions are added to the frame as well as the tool bar: their shortcuts work within the
  // widget that holds the action and its children, so this lets them work while the list has the
  // focus.
  addAction(actOpenOutput);
  addAction(actEmail);
  layout->addWidget(ToolBar);

  lvFiles = new TOutputFileList(*this, this);
  lvFiles->setObjectName("lvFiles");
  lvFiles->setColumnCount(1);
  lvFiles->setHeaderLabels({"File Name"});
  lvFiles->setRootIsDecorated(false);
  lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setDragEnabled(true);
  lvFiles->setDragDropMode(QAbstractItemView::DragOnly);
  lvFiles->setDefaultDropAction(Qt::CopyAction);
  lvFiles->setIconSize(QSize(24, 24));
  layout->addWidget(lvFiles, 1);

  connect(actOpenOutput, &QAction::triggered, this, [this] { OpenOutput(); });
  connect(actEmail, &QAction::triggered, this, [this] { EmailOutput(); });
  connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this] { OpenOutput(); });
  connect(lvFiles, &QTreeWidget::itemActivated, this, [this] { OpenOutput(); });
  // Selection and current row are both watched because Selected depends on both, and either can
  // change without the other.
  connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
  connect(lvFiles, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

int TOutputFileFrame::ImageIndexOf(const std::string& path, bool exists) {
  // The extension is searched for as part of the lower-cased path, so ".xlsx" counts as a workbook
  // too. A missing CSV file gives 1 + 3 = 4.
  const std::string lower = LowerCase(path);
  const int offset = exists ? 0 : 3;
  if (lower.find(".xls") != std::string::npos) return 0 + offset;
  if (lower.find(".csv") != std::string::npos) return 1 + offset;
  if (lower.find(".xml") != std::string::npos) return 2 + offset;
  if (lower.find(".kqd") != std::string::npos) return exists ? 6 : 7;
  return -1;
}

std::string TOutputFileFrame::OutputFolderFile(const std::string& name) const {
  return (fs::path(FContext.Params.DefaultOutputPath) / name).string();
}

std::vector<std::string> TOutputFileFrame::FetchFiles(TVexaQuery& query) {
  // Uses nothing of the frame, so it can run on a worker while the frame stays with the user
  // interface. The result keeps the order of the query's list.
  std::vector<std::string> files;
  const int count = static_cast<int>(query.GetOutputFileList().size());
  for (int i = 0; i < count; ++i)
    files.push_back(query.FetchOutputFile(i));
  return files;
}

void TOutputFileFrame::Load(const std::vector<std::string>& fetched) {
  lvFiles->clear();
  if (Query) {
    for (const std::string& path : fetched) {
      // The kind comes from the fetched path, but the row points elsewhere: a path ending in
      // "Stock.csv" gets that caption and the file of that name in the output folder. The dataset
      // row has a fixed caption, so its path comes from the query.
      const int image = ImageIndexOf(path, FileExists(path));
      const bool dataset = image == 6 || image == 7;
      const std::string caption = dataset ? ExportedDatasetCaption : fs::path(path).filename().string();
      const std::string file = dataset ? Query->GetResultFilePath() : OutputFolderFile(caption);
      auto* item = new QTreeWidgetItem(lvFiles, {QStr(caption)});
      item->setData(0, FileRole, QStr(file));
      item->setData(0, ImageRole, image);
      item->setIcon(0, ImageIcon(image, *this));
      item->setToolTip(0, QStr(file));
    }
  }
  FHasFiles = lvFiles->topLevelItemCount() > 0;
  if (FHasFiles) lvFiles->setCurrentItem(lvFiles->topLevelItem(0));
  UpdateActions();
}

int TOutputFileFrame::RowCount() const {
  return lvFiles->topLevelItemCount();
}

// The row must lie between 0 and RowCount() - 1; outside it topLevelItem gives null, which is used
// unchecked here and in RowImage.
std::string TOutputFileFrame::RowFile(int row) const {
  return StdStr(lvFiles->topLevelItem(row)->data(0, FileRole).toString());
}

int TOutputFileFrame::RowImage(int row) const {
  return lvFiles->topLevelItem(row)->data(0, ImageRole).toInt();
}

bool TOutputFileFrame::IsDatasetRow(int row) const {
  const int image = RowImage(row);
  return image == 6 || image == 7;
}

// The current row can be unselected, for instance after a Ctrl+click on it; then nothing counts as
// chosen and both actions go grey.
QTreeWidgetItem* TOutputFileFrame::Selected() const {
  QTreeWidgetItem* item = lvFiles->currentItem();
  return item && item->isSelected() ? item : nullptr;
}

bool TOutputFileFrame::CanOpen() const {
  QTreeWidgetItem* item = Selected();
  return item && FileExists(StdStr(item->data(0, FileRole).toString()));
}

bool TOutputFileFrame::CanEmail() const {
  return Query && !Query->GetEmailBlocked() && CanOpen();
}

void TOutputFileFrame::UpdateActions() {
  actOpenOutput->setEnabled(CanOpen());
  actEmail->setEnabled(CanEmail());
}

void TOutputFileFrame::OpenOutput() {
  // Double-clicks come here directly, past the action's enabled state, so the check is made again.
  if (!CanOpen()) return;
  QTreeWidgetItem* item = Selected();
  const std::string file = StdStr(item->data(0, FileRole).toString());
  const int image = item->data(0, ImageRole).toInt();
  try {
    // Image 3 counts too: the workbook was missing at Load but may have appeared since, as CanOpen
    // has just found the file.
    if ((image == 0 || image == 3) && Query) {
      Query->ShowWorkbook();
      return;
    }
    if (!DesktopCanOpenFile(file)) {
      FContext.Prompter.MessageDlg("No application is associated with this extension [" +
                                       fs::path(file).extension().string() + "]",
                                   TMsgDlgType::mtWarning, mbOK);
      return;
    }
    ShellOpenFile(file, fs::path(file).parent_path().string());
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

void TOutputFileFrame::EmailOutput() {
  if (!CanEmail()) return;
  std::vector<std::string> files;
  try {
    for (int row = 0; row < RowCount(); ++row) {
      if (!lvFiles->topLevelItem(row)->isSelected()) continue;
      if (IsDatasetRow(row)) {
        // The copy is named after the query; the name must be a plain file name.
        const std::string name = Query->GetSQLName() + ".kqd";
        CheckPlainFileName(name);
        const std::string copy = OutputFolderFile(name);
        // An earlier copy of the same name is replaced. If the name check or the copy throws, the
        // message is shown and no e-mail dialog opens.
        fs::copy_file(RowFile(row), copy, fs::copy_options::overwrite_existing);
        files.push_back(copy);
      } else {
        files.push_back(OutputFolderFile(StdStr(lvFiles->topLevelItem(row)->text(0))));
      }
    }
  } catch (const std::exception& e) {
    FContext.Prompter.MessageDlg(e.what(), TMsgDlgType::mtError, mbOK);
    return;
  }
  std::string host;
  // The host name service is optional; without it the subject ends after "output from ".
  if (FContext.Params.Services.GetHostIDString)
    host = FContext.Params.Services.GetHostIDString(FContext.Params);
  ExecuteEmailOutputDlg(FContext, Query->GetSQLName() + " output from " + host, FContext.Params.GetKeyPath(),
                        files);
}

// Files that have gone missing are left out of the drag. The caller owns the returned data; null
// means there is nothing to drag.
QMimeData* TOutputFileFrame::CreateDragData() const {
  if (!CanOpen()) return nullptr;
  QList<QUrl> urls;
  for (int row = 0; row < RowCount(); ++row) {
    if (!lvFiles->topLevelItem(row)->isSelected()) continue;
    const std::string file = RowFile(row);
    if (FileExists(file)) urls.push_back(QUrl::fromLocalFile(QStr(file)));
  }
  if (urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

void TOutputFileFrame::RemoveMailCopies() const {
  // The name is checked before it becomes a path to delete, so that a query name with folder parts
  // cannot lead outside the output folder. Errors go to ec, so a copy that was never made is no
  // problem.
  if (!Query || !IsPlainFileName(Query->GetSQLName() + ".kqd")) return;
  std::error_code ec;
  for (const char* extension : {".kqd", ".enc"})
    fs::remove(OutputFolderFile(Query->GetSQLName() + extension), ec);
}
