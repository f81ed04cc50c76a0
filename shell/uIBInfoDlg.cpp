/*
 * Shows a database's statistics on three tabs: a summary table, the full list of information lines
 * and the attached users. ExecuteIBInfoDlg builds the dialog, has FormShow start the read and then
 * waits in exec. FormShow gives the reading to a job; when that ends, the results are moved into
 * FInfo and FLines, and Fill builds the pages from those two fields. SummaryValue looks its answer
 * up in the filled grid, so it finds nothing before Fill has run.
 */
#include "shell/uIBInfoDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <utility>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uIBFuncs.h"
#include "platform/db/ksDBConnection.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

// The closing 0 of the mask keeps one digit for a zero value, so 0 gives "0 bytes" and not a bare
// unit.
std::string BytesText(double value) {
  return FormatFloat("#,##0", value) + " bytes";
}

TIBInfoDlg::TIBInfoDlg(TShellContext context, TDBConnection& database, QWidget* parent)
    : QDialog(parent), FShell(*this, std::move(context)), FDatabase(database) {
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
  resize(480, 400);
}

void TIBInfoDlg::FormShow() {
  // The database is read by a job of the session's work, never on the window
  // thread; the pages are filled when it ends.
  struct TRead {
    TDatabaseInfo Info;
    std::vector<std::string> Lines;
  };
  // The job writes into this holder and the completion reads it afterwards. Both lambdas share
  // ownership, so it lives until the later of them is gone and the dialog's own fields are not
  // touched while the job runs.
  auto read = std::make_shared<TRead>();
  TDBConnection* database = &FDatabase;
  FShell.RunJob(
      "Reading the database information",
      [database, read] {
        read->Info = database->GetDatabaseInfo();
        GetIBDatabaseInfo(*database, read->Lines, std::set<int>{ibiAll});
      },
      [this, read](const std::string& error) {
        // After a failure Fill still runs. On a first read FLines is empty then, so Fill leaves
        // the memo alone and the error text stays visible there.
        if (!error.empty()) {
          AllInfoMemo->setPlainText(QStr(error));
        } else {
          FInfo = std::move(read->Info);
          FLines = std::move(read->Lines);
        }
        Fill();
        // Set after a failed read too: it says that the read has ended. It comes before OnRead so
        // that a listener calling Read() already gets true.
        FRead = true;
        if (OnRead) OnRead();
      });
}

void TIBInfoDlg::Fill() {
  const TDatabaseInfo& info = FInfo;
  // The file size is worked out here: a page size of 4096 with 1000 allocated pages gives
  // "4,096,000 bytes". Both factors become double before the multiplication, so the product cannot
  // overflow an integer type.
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
    // The grid takes ownership of each item and deletes the one it replaces, so Fill can run again
    // without clearing the grid first.
    SummaryGrid->setItem(row, 0, new QTableWidgetItem(QStr(rows[static_cast<std::size_t>(row)].first)));
    SummaryGrid->setItem(row, 1, new QTableWidgetItem(QStr(rows[static_cast<std::size_t>(row)].second)));
  }
  SummaryGrid->resizeColumnToContents(0);
  // Rows as high as their text, so the whole summary shows without scrolling.
  SummaryGrid->resizeRowsToContents();
  if (!FLines.empty()) AllInfoMemo->setPlainText(QStr(JoinLines(FLines)).replace("\r\n", "\n"));
  UsersList->clear();
  for (const std::string& user : info.AttachedUsers)
    UsersList->addItem(QStr(user));
}

// Captions are compared exactly, case and blanks included: "Current memory " is found only with
// its trailing blank.
std::string TIBInfoDlg::SummaryValue(const std::string& caption) const {
  for (int row = 0; row < SummaryGrid->rowCount(); ++row)
    if (StdStr(SummaryGrid->item(row, 0)->text()) == caption)
      return StdStr(SummaryGrid->item(row, 1)->text());
  return "";
}

void ExecuteIBInfoDlg(TShellContext context, TDBConnection& database) {
  // The dialog lives on the stack until exec returns and keeps a reference to the database, which
  // therefore has to outlive this call.
  TIBInfoDlg dialog(std::move(context), database);
  dialog.FormShow();
  dialog.exec();
}
