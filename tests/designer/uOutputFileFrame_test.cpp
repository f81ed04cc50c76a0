// The output files frame on a query with a workbook, CSV and XML grid
// outputs and an exported dataset: rows, icons by kind and existence, the
// commands' enabled states, e-mailing the dataset under the query's name,
// drags offering copies of the files that exist, and opening a file no
// application handles.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "designer/uEmailOutput.h"
#include "designer/uOutputFileFrame.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "tests/designer/ModalAnswer.h"
#include "tests/shell/ShellTestSupport.h"
#include "tests/support/TestDesktop.h"

namespace fs = std::filesystem;

namespace {

// Sets up a query with three grid outputs and an exported dataset in a temporary folder, loads
// their files into the frame and checks what the frame shows and does. The CSV file and the
// dataset are written to disk, while the workbook and the XML file stay missing, so both states
// appear among the rows. Rows follow the order in which the outputs were added, with the dataset
// last, and the tests address them by these positions, 0 to 3. Select sets the selection that the
// actions and CreateDragData then work from; messages to the user are read back from the session.
class OutputFileFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The last argument replaces a value left by an earlier test in the same process, whose folder
    // was another one.
    setenv("QUORIN_CONFIG_DIR", Dir.File("config").c_str(), 1);
    fs::create_directories(Dir.Path() / "out");
    fs::create_directories(Dir.Path() / "keys");
    // The output path has to be set before the loop below, which asks a grid for its CSV path and
    // writes there.
    Session.Params->DefaultOutputPath = Dir.File("out");
    Session.Params->KeyPath = Dir.File("keys");
    Session.Params->Services.GetHostIDString = [](TQuorinParams&) { return std::string("Demo Practice"); };
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Diabetes register");
    for (auto [name, kind] :
         {std::pair{"Summary", gekCOM}, std::pair{"Patients", gekCSV}, std::pair{"Counts", gekXML}}) {
      auto* grid = dynamic_cast<TQueryOutputGrid*>(Query->GetOutputs().AddNew(otOutputGrid));
      grid->SetOutputName(name);
      grid->ExportToExcel = kind;
      if (kind == gekCSV) WriteFileBytes(grid->GetCSVFilePath(), "ID\r\n1\r\n");
    }
    Query->CreateExportFile = true;
    WriteFileBytes(Query->GetResultFilePath(), "<dataset/>");
    Frame = std::make_unique<TOutputFileFrame>(Session.Context());
    // The frame gets a plain pointer; the fixture keeps ownership of the query.
    Frame->Query = Query.get();
    Frame->resize(420, 220);
    Frame->Load(TOutputFileFrame::FetchFiles(*Query));
  }
  void Select(std::initializer_list<int> rows) {
    Frame->lvFiles->clearSelection();
    // NoUpdate moves the current item without selecting it, so the selection is exactly the rows
    // given. The first row of the list becomes the current one, and the list must not be empty.
    Frame->lvFiles->setCurrentItem(Frame->lvFiles->topLevelItem(*rows.begin()), 0,
                                   QItemSelectionModel::NoUpdate);
    for (int row : rows)
      Frame->lvFiles->topLevelItem(row)->setSelected(true);
  }

  // Members are destroyed in reverse order: the frame goes before the query it points to, and both
  // go before the session and the folder.
  TTempDir Dir;
  TShellSession Session;
  std::unique_ptr<TVexaQuery> Query;
  std::unique_ptr<TOutputFileFrame> Frame;
};

TEST_F(OutputFileFrameTest, RowsIconsAndCommands) {
  ASSERT_TRUE(Frame->HasFiles());
  ASSERT_EQ(Frame->RowCount(), 4);
  struct TRow {
    const char* Caption;
    int Image;
    std::string File;
  };
  // The workbook takes the query's name alone; the CSV and XML files add an underscore and the
  // output's name. Image 1 is a CSV that exists, 3 and 5 are a missing workbook and a missing XML
  // file.
  const TRow rows[] = {{"Diabetes register.xlsx", 3, Dir.File("out/Diabetes register.xlsx")},
                       {"Diabetes register_Patients.csv", 1, Dir.File("out/Diabetes register_Patients.csv")},
                       {"Diabetes register_Counts.xml", 5, Dir.File("out/Diabetes register_Counts.xml")},
                       {"Kestrin Exported Dataset File", 6, Query->GetResultFilePath()}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Frame->lvFiles->topLevelItem(i)->text(0).toStdString(), rows[i].Caption);
    EXPECT_EQ(Frame->RowImage(i), rows[i].Image);
    EXPECT_EQ(Frame->RowFile(i), rows[i].File);
    EXPECT_FALSE(Frame->lvFiles->topLevelItem(i)->icon(0).isNull());
  }
  // Load has selected the first row by itself, as no test code has called Select yet.
  EXPECT_TRUE(Frame->lvFiles->topLevelItem(0)->isSelected());
  Frame->show();
  SaveScreenshot(*Frame, "OutputFileFrame");
  // The workbook is missing: neither opened nor e-mailed.
  EXPECT_FALSE(Frame->actOpenOutput->isEnabled());
  EXPECT_FALSE(Frame->actEmail->isEnabled());
  Select({1});
  EXPECT_TRUE(Frame->actOpenOutput->isEnabled());
  EXPECT_TRUE(Frame->actEmail->isEnabled());
  EXPECT_EQ(Frame->actOpenOutput->shortcut(), QKeySequence("Ctrl+O"));
  Query->SetEmailBlocked(true);
  // The block shows in the actions after UpdateActions; it stops e-mailing but not opening.
  Frame->UpdateActions();
  EXPECT_TRUE(Frame->actOpenOutput->isEnabled());
  EXPECT_FALSE(Frame->actEmail->isEnabled());

  // Kinds by the text the path holds, in the order the rules are tried.
  for (auto [path, exists, image] :
       {std::tuple{"a.xls", true, 0}, std::tuple{"a.xlsx", false, 3}, std::tuple{"a.CSV", true, 1},
        std::tuple{"a.xml", false, 5}, std::tuple{"x.csv.xml", true, 1}, std::tuple{"{G}.kqd", false, 7},
        std::tuple{"a.txt", true, -1}})
    EXPECT_EQ(TOutputFileFrame::ImageIndexOf(path, exists), image) << path;
}

TEST_F(OutputFileFrameTest, DatasetIsMailedAndDraggedUnderTheQuerysName) {
  Select({3, 1});
  WhenDialog([&](QDialog& modal) {
    auto* dialog = dynamic_cast<TdlgEmailOutput*>(&modal);
    ASSERT_NE(dialog, nullptr);
    dialog->btnCancel->click();
  });
  Frame->actEmail->trigger();
  EXPECT_TRUE(Session.Messages().empty()) << Session.Messages().front();
  // The exported dataset is attached as a copy named after the query.
  EXPECT_EQ(ReadFileBytes(Dir.File("out/Diabetes register.kqd")), "<dataset/>");

  // A drag offers the files that exist (the dataset's own file) as copies.
  Select({1, 2, 3});
  std::unique_ptr<QMimeData> data(Frame->CreateDragData());
  ASSERT_NE(data, nullptr);
  QStringList paths;
  for (const QUrl& url : data->urls())
    paths << url.toLocalFile();
  // Row 2, the XML file, was never written and drops out, which leaves the paths of rows 1 and 3
  // in row order.
  EXPECT_EQ(paths, QStringList({QString::fromStdString(Dir.File("out/Diabetes register_Patients.csv")),
                                QString::fromStdString(Query->GetResultFilePath())}));
  // A file with the envelope's extension is put beside the copy by hand: RemoveMailCopies has to
  // take both and leave the dataset itself.
  WriteFileBytes(Dir.File("out/Diabetes register.enc"), "envelope");
  Frame->RemoveMailCopies();
  EXPECT_FALSE(fs::exists(Dir.File("out/Diabetes register.kqd")));
  EXPECT_FALSE(fs::exists(Dir.File("out/Diabetes register.enc")));
  EXPECT_TRUE(fs::exists(Query->GetResultFilePath()));
  Select({0});
  // With nothing but a missing file selected there is no drag data at all, rather than an empty
  // set of addresses.
  EXPECT_EQ(Frame->CreateDragData(), nullptr);
}

TEST_F(OutputFileFrameTest, FileWithoutAnApplicationIsNotOpened) {
  TTestDesktop desktop;
  Select({1});
  Frame->actOpenOutput->trigger();
  EXPECT_EQ(Session.Messages(),
            std::vector<std::string>{"No application is associated with this extension [.csv]"});
}

} // namespace
