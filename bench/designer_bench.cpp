// The query designer's speed goals, each beside a baseline measured in the
// same run, interleaved, with the machine's load and the spread of the rounds:
//  - opening a designer on a 50-statement query to a shown window (goal
//    under 300 ms); baseline: a plain window showing the same SQL text;
//  - the result grid's first rows shown after the statement returned (goal
//    under 100 ms); baseline: reading the first rows' values as text;
//  - scrolling to the end of 1,000,000 rows: the rows the grid holds;
//  - Record Count on 1,000,000 rows, sorting and filtering then on (goal
//    under 2 s); baseline: one pass reading a value of every row.
//   designer_bench [rounds (at least 5)] [rows]
// Runs on Qt's offscreen platform; no database is needed (the designer is
// made on a session without a login, the rows are a statement's in-memory result).

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "designer/uResultGrid.h"
#include "designer/uSQLForm.h"
#include "designer/uStatementsPane.h"
#include "engine/uEngineStart.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"
#include "ui/uQtAdapt.h"
#include "ui/uSessionWork.h"

namespace {

class TQuietPrompter : public IPrompter {
public:
  int MessageDlg(const std::string&, TMsgDlgType, TMsgDlgButtons) override { return mrOk; }
};

std::string LoadText() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::vector<std::string> Statements(int count) {
  std::vector<std::string> statements;
  for (int i = 0; i < count; ++i)
    statements.push_back(
        "SELECT P.PATIENTID, P.SURNAME, P.FORENAME, J.READCODE, J.EVENTDATE\r\nFROM PATIENT P\r\n"
        "JOIN JOURNAL J ON J.PATIENTID = P.PATIENTID\r\nWHERE J.EVENTDATE >= $STARTDATE$ AND "
        "J.READCODE LIKE 'C10%' -- statement " +
        std::to_string(i + 1));
  return statements;
}

std::unique_ptr<TClientDataSet> Rows(int count) {
  auto data = std::make_unique<TClientDataSet>();
  data->AddFieldDef({"PATIENTID", ftInteger});
  data->AddFieldDef({"SURNAME", ftString, 30});
  data->AddFieldDef({"FORENAME", ftString, 30});
  data->AddFieldDef({"READCODE", ftString, 5});
  data->AddFieldDef({"VALUE", ftFloat});
  data->CreateDataSet();
  for (int i = 0; i < count; ++i)
    data->AppendRecord({Variant(i + 1), Variant(std::string(i % 2 ? "Green" : "Wright")),
                        Variant(std::string("David")), Variant(std::string("C10E.")), Variant(i * 0.5)});
  return data;
}

void Settle() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents();
}

struct TFigures {
  std::vector<double> Subject, Baseline;
};

void Report(const char* name, const TFigures& figures, double goal) {
  const auto [subjectMin, subjectMax] = std::minmax_element(figures.Subject.begin(), figures.Subject.end());
  const auto [baseMin, baseMax] = std::minmax_element(figures.Baseline.begin(), figures.Baseline.end());
  const double subject = Median(figures.Subject), baseline = Median(figures.Baseline);
  std::printf("%-28s median %8.1f ms (%.1f..%.1f, spread %.0f%%)  baseline %8.1f ms (%.1f..%.1f, spread "
              "%.0f%%)  ratio %6.2f  goal %s %.0f ms  [load %.2f]\n",
              name, subject * 1000, *subjectMin * 1000, *subjectMax * 1000, Spread(figures.Subject) * 100,
              baseline * 1000, *baseMin * 1000, *baseMax * 1000, Spread(figures.Baseline) * 100,
              baseline > 0 ? subject / baseline : 0.0, subject * 1000 < goal ? "met, under" : "MISSED,", goal,
              MachineLoad());
}

} // namespace

int main(int argc, char** argv) {
  // At least five rounds, so that the median and the spread mean something.
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  const int rowCount = argc > 2 ? std::atoi(argv[2]) : 1000000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  auto params = std::make_unique<TQuorinParams>();
  TQuietPrompter prompter;
  auto dataModule = std::make_unique<TDataModuleSQL>(std::make_shared<TPrompterErrorSink>(prompter));
  THooksToken services = InstallEngineServices(*params, *dataModule);
  std::printf("load at start: %s\n", LoadText().c_str());

  const std::vector<std::string> statements = Statements(50);
  TFigures open;
  for (int round = 0; round < rounds; ++round) {
    {
      const auto start = std::chrono::steady_clock::now();
      auto* form =
          new TSQLForm(TShellContext{*params, *dataModule, prompter, [] { return SessionWork().Busy(); }});
      form->OpenQuery(true, "Bench");
      TVexaQuery& query = form->Query();
      query.GetStatements().GetItem(0)->SetSQL(statements[0]);
      for (std::size_t i = 1; i < statements.size(); ++i)
        query.GetStatements().AddNew().SetSQL(statements[i]);
      form->FrameStatements->Reload();
      form->show();
      Settle();
      open.Subject.push_back(Seconds(start));
      delete form;
    }
    {
      const auto start = std::chrono::steady_clock::now();
      auto* window = new QMainWindow;
      auto* text = new QPlainTextEdit(window);
      window->setCentralWidget(text);
      std::string all;
      for (const std::string& sql : statements)
        all += sql + "\r\n\r\n";
      text->setPlainText(QStr(all));
      window->show();
      Settle();
      open.Baseline.push_back(Seconds(start));
      delete window;
    }
  }
  Report("open 50-statement designer", open, 300);

  auto rows = Rows(rowCount);
  TFigures first, count;
  std::size_t heldAfterScroll = 0;
  for (int round = 0; round < rounds; ++round) {
    TResultGrid grid;
    grid.resize(1000, 700);
    grid.show();
    Settle();
    auto start = std::chrono::steady_clock::now();
    grid.Bind(rows.get(), "Statement 1");
    Settle();
    first.Subject.push_back(Seconds(start));

    start = std::chrono::steady_clock::now();
    std::size_t characters = 0;
    for (int row = 0; row < TResultGridModel::BatchSize && row < rows->RecordCount(); ++row)
      for (int field = 0; field < rows->FieldCount(); ++field)
        characters += GridText(*rows, row, field).size();
    first.Baseline.push_back(Seconds(start));

    grid.tvDBGrid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    Settle();
    heldAfterScroll = static_cast<std::size_t>(grid.Model()->rowCount());

    start = std::chrono::steady_clock::now();
    grid.btnRecordCount->click();
    Settle();
    count.Subject.push_back(Seconds(start));

    start = std::chrono::steady_clock::now();
    double sum = 0;
    for (int row = 0; row < rows->RecordCount(); ++row)
      sum += rows->ValueAt(row, 4).AsFloat();
    count.Baseline.push_back(Seconds(start));
    if (characters == 0 || sum < 0) std::printf("(unexpected rows)\n");
  }
  Report("result grid first rows", first, 100);
  std::printf("%-28s the grid holds %zu of %d rows after one scroll to the end (fetched on demand)\n",
              "scroll to the end", heldAfterScroll, rowCount);
  Report("Record Count, sort and filter", count, 2000);
  std::printf("load at end: %s\n", LoadText().c_str());
  rows.reset();
  services.Remove();
  dataModule.reset();
  params.reset();
  return 0;
}
