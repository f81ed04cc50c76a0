// The output designer's speed goals, each beside a baseline measured in the
// same run, interleaved, with the machine's load and the spread of the rounds:
//  - the spreadsheet view over a grid output of 10,000 rows renders a screen
//    (goal under 50 ms) and scrolls to the middle and the end without
//    fetching the rows again; baseline: a plain QTableView over the same
//    values;
//  - opening the Output page of a designer whose report lays out those rows
//    with a header row, labels and a conditional format (goal under 300 ms);
//    baseline: the same plain table view shown in a window.
//   outputgrid_bench [rounds] [rows]
// Runs on Qt's offscreen platform on an SQLite host in a temporary folder.

#include <QAbstractTableModel>
#include <QApplication>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSession.h"
#include "bench/BenchTiming.h"
#include "designer/output/uOutputFrame.h"
#include "designer/output/uOutputGridView.h"
#include "designer/output/uOutputPage.h"
#include "designer/uSQLForm.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uSSConditionalFormats.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uKsQuery.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uSessionWork.h"

namespace {

const char* const SelectSQL = "SELECT ID, CODE, NAME, VALUE, SEEN FROM BENCH ORDER BY ID";

class TQuietPrompter : public IPrompter {
public:
  int MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons) override { return mrOk; }
};

void MakeDatabase(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE BENCH (ID INTEGER, CODE VARCHAR(10), NAME VARCHAR(30), VALUE FLOAT, SEEN DATE);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO BENCH VALUES (?,?,?,?,?)", -1, &insert, nullptr);
  for (int i = 1; i <= rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    const std::string code = "C" + std::to_string(i % 97), name = "Patient " + std::to_string(i);
    sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, i * 0.25);
    sqlite3_bind_text(insert, 5, "2024-03-01", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The baseline: a plain table model over the same values as text.
class TPlainModel : public QAbstractTableModel {
public:
  explicit TPlainModel(const TClientDataSet& rows) : FRows(rows) {}
  int rowCount(const QModelIndex& = {}) const override { return FRows.RecordCount(); }
  int columnCount(const QModelIndex& = {}) const override {
    return static_cast<int>(FRows.GetFieldDefs().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(FRows.ValueAt(index.row(), index.column()).AsString());
  }

private:
  const TClientDataSet& FRows;
};

// Paints the view's visible cells now (as the screen would), and returns the seconds taken.
double Render(QTableView& view) {
  const auto start = std::chrono::steady_clock::now();
  view.viewport()->repaint();
  return Seconds(start);
}

double ScrollAndRender(QTableView& view) {
  const auto start = std::chrono::steady_clock::now();
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  view.viewport()->repaint();
  bar->setValue(bar->maximum());
  view.viewport()->repaint();
  return Seconds(start);
}

void Report(const char* what, const std::vector<double>& subject, const std::vector<double>& baseline,
            double goal) {
  const double s = Median(subject) * 1000, b = Median(baseline) * 1000;
  std::printf(
      "%-34s %8.2f ms (spread %.2f)  baseline %8.2f ms (spread %.2f)  ratio %.2f  goal < %.0f ms: %s\n", what,
      s, Spread(subject), b, Spread(baseline), b > 0 ? s / b : 0, goal, s < goal ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int rowCount = argc > 2 ? std::atoi(argv[2]) : 10000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const std::string folder = (std::filesystem::temp_directory_path() / "outputgrid_bench").string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  MakeDatabase(folder + "/bench.db", rowCount);
  TBenchSession session;
  OpenBenchSession(session, folder, folder + "/bench.db");
  TQuietPrompter prompter;
  std::printf("load at start: %.2f, %d rows, %d rounds\n", MachineLoad(), rowCount, rounds);

  // The report: a title, a header row of labels, the rows below, a conditional format.
  auto* form = new TSQLForm(
      TShellContext{*session.Params, *session.DM, prompter, [] { return SessionWork().Busy(); }});
  form->OpenQuery(true, "Bench");
  form->resize(1280, 800);
  TVexaQuery& query = form->Query();
  TStatement& statement = *query.GetStatements().GetItem(0);
  statement.SetSQL(SelectSQL);
  statement.GetQuery().SetSQL({SelectSQL});
  statement.GetQuery().OpenWithAllRows();
  const TClientDataSet* rows = FetchedRows(&statement);
  if (!rows || rows->RecordCount() != rowCount) {
    std::fprintf(stderr, "the statement did not fetch its rows\n");
    return 1;
  }
  auto& grid = dynamic_cast<TQueryOutputGrid&>(*query.AddOutput(otOutputGrid));
  grid.OutputObjects.AddObject(odtText, 1, 1, nullptr).Text = "Bench register";
  const char* const names[] = {"ID", "CODE", "NAME", "VALUE", "SEEN"};
  for (int k = 0; k < 5; ++k) {
    TOutputObject& label = grid.OutputObjects.AddObject(odtText, 2, 1 + k, nullptr);
    label.Text = names[k];
    label.Font.Bold = true;
    TOutputObject& data = grid.OutputObjects.AddObject(odtDataSet, 3, 1 + k, &statement);
    data.FieldList.AddFieldNames({names[k]});
    data.SetBorderType(4);
    if (k == 3) {
      TksSSConditionalFormat& format = data.GetConditionalFormats().AddFormat();
      format.Comparator = ccGreater;
      format.Formula1 = "1000";
      format.Colour = 0x0000FF;
    }
  }
  query.SetCurrentOutput(0);
  form->show();
  QApplication::processEvents();

  // The spreadsheet view alone, and the plain view beside it.
  TOutputGridView sheet;
  sheet.resize(1280, 800);
  sheet.show();
  TQueryOutputGrid alone(&query);
  TOutputObject& block = alone.OutputObjects.AddObject(odtDataSet, 1, 1, &statement);
  block.FieldList.AddFieldNames({"ID", "CODE", "NAME", "VALUE", "SEEN"});
  TPlainModel plainModel(*rows);
  QTableView plain;
  plain.resize(1280, 800);
  plain.setModel(&plainModel);
  plain.show();
  QApplication::processEvents();

  std::vector<double> screen, screenBase, scroll, scrollBase, page, pageBase;
  for (int round = 0; round < rounds; ++round) {
    {
      const auto start = std::chrono::steady_clock::now();
      sheet.Model()->SetGrid(&alone);
      sheet.verticalScrollBar()->setValue(0);
      screen.push_back(Seconds(start) + Render(sheet));
      scroll.push_back(ScrollAndRender(sheet));
      sheet.Model()->SetGrid(nullptr);
    }
    {
      const auto start = std::chrono::steady_clock::now();
      plain.setModel(nullptr);
      plain.setModel(&plainModel);
      plain.verticalScrollBar()->setValue(0);
      screenBase.push_back(Seconds(start) + Render(plain));
      scrollBase.push_back(ScrollAndRender(plain));
    }
    {
      form->PageControl->setCurrentIndex(TSQLForm::pgEdit);
      QApplication::processEvents();
      form->PageControl->setTabVisible(TSQLForm::pgOutput, true);
      const auto start = std::chrono::steady_clock::now();
      form->PageControl->setCurrentIndex(TSQLForm::pgOutput);
      form->repaint();
      page.push_back(Seconds(start));
    }
    {
      const auto start = std::chrono::steady_clock::now();
      auto* window = new QTableView;
      window->resize(1280, 800);
      window->setModel(&plainModel);
      window->show();
      window->repaint();
      pageBase.push_back(Seconds(start));
      delete window;
    }
  }
  // The rows stayed the ones fetched: the view read them where the run left them.
  const bool same = FetchedRows(&statement) == rows && rows->RecordCount() == rowCount;
  auto* outputPage = static_cast<TOutputPage*>(form->OutputPage);
  const QString shown = outputPage->OutputFrame1->Sheet->Model()->CellText(rowCount + 1, 2);
  Report("sheet: first screen", screen, screenBase, 50);
  Report("sheet: scroll to middle and end", scroll, scrollBase, 50);
  Report("open the Output page", page, pageBase, 300);
  std::printf("rows fetched once, none again: %s; last row on the page's sheet: %s\n", same ? "yes" : "NO",
              shown.toStdString().c_str());
  std::printf("load at end: %.2f\n", MachineLoad());
  delete form;
  CloseBenchSession(session);
  return 0;
}
