#include "shell/uIBInfoDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"
#include "platform/db/ksDBConnection.h"
#include "shell/uQtAdapt.h"

std::string BytesText(double value) {
  return FormatFloat("#,##0", value) + " bytes";
}

TIBInfoDlg::TIBInfoDlg(TDBConnection& database, QWidget* parent) : QDialog(parent), FDatabase(database) {
  setObjectName("IBInfoDlg");
  setWindowTitle("Interbase DB Info");
  auto* layout = new QVBoxLayout(this);
  Pages = new QTabWidget(this);
  Pages->setObjectName("PageControl1");
  SummaryGrid = new QTableWidget(0, 2, this);
  SummaryGrid->setObjectName("SummaryGrid");
  SummaryGrid->horizontalHeader()->setVisible(false);
  SummaryGrid->verticalHeader()->setVisible(false);
  SummaryGrid->horizontalHeader()->setStretchLastSection(true);
  SummaryGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SummaryGrid->setWordWrap(false);
  AllInfoMemo = new QPlainTextEdit(this);
  AllInfoMemo->setObjectName("AllInfoMemo");
  AllInfoMemo->setReadOnly(true);
  UsersList = new QListWidget(this);
  UsersList->setObjectName("UsersList");
  Pages->addTab(SummaryGrid, "Summary");
  Pages->addTab(AllInfoMemo, "All Information");
  Pages->addTab(UsersList, "Interbase Users");
  layout->addWidget(Pages);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(Pages, &QTabWidget::currentChanged, this, [this](int index) { PageChange(index); });
  resize(480, 400);
}

void TIBInfoDlg::FormShow() {
  const TDatabaseInfo info = FDatabase.GetDatabaseInfo();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Interbase version", info.Version},
      {"Server", info.SiteName},
      {"File", info.FileName},
      {"On Disk Structure", IntToStr(info.OdsMajor) + "." + IntToStr(info.OdsMinor)},
      {"SQL dialect", IntToStr(info.Dialect)},
      {"Page size", IntToStr(info.PageSize)},
      {"Sweep interval", IntToStr(info.SweepInterval)},
      {"Attached users", IntToStr(static_cast<int64_t>(info.AttachedUsers.size()))},
      {"Current memory ", BytesText(static_cast<double>(info.CurrentMemory))},
      {"Maximum memory", BytesText(static_cast<double>(info.MaxMemory))},
      {"File Size", BytesText(static_cast<double>(info.PageSize) * static_cast<double>(info.PagesAllocated))},
  };
  SummaryGrid->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    SummaryGrid->setItem(row, 0, new QTableWidgetItem(QStr(rows[static_cast<std::size_t>(row)].first)));
    SummaryGrid->setItem(row, 1, new QTableWidgetItem(QStr(rows[static_cast<std::size_t>(row)].second)));
  }
  SummaryGrid->resizeColumnToContents(0);
  // Rows as high as their text, so the whole summary shows without scrolling.
  SummaryGrid->resizeRowsToContents();
}

std::string TIBInfoDlg::SummaryValue(const std::string& caption) const {
  for (int row = 0; row < SummaryGrid->rowCount(); ++row)
    if (StdStr(SummaryGrid->item(row, 0)->text()) == caption)
      return StdStr(SummaryGrid->item(row, 1)->text());
  return "";
}

void TIBInfoDlg::PageChange(int index) {
  if (index == 1) {
    std::vector<std::string> lines;
    GetIBDatabaseInfo(FDatabase, lines, std::set<int>{ibiAll});
    AllInfoMemo->setPlainText(QStr(JoinLines(lines)).replace("\r\n", "\n"));
  } else if (index == 2) {
    UsersList->clear();
    for (const std::string& user : FDatabase.GetDatabaseInfo().AttachedUsers)
      UsersList->addItem(QStr(user));
  }
}

void ExecuteIBInfoDlg(TDBConnection& database) {
  TIBInfoDlg dialog(database);
  dialog.FormShow();
  dialog.exec();
}
