// Registering report and SQL help files in a demo setup: a file the readers
// refuse is refused with the reader's reason.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/platform/FirebirdTestProcess.h"
#include "tests/tools/DemoRunSupport.h"

namespace fs = std::filesystem;

TEST(DemoReports, AFileTheReaderRefusesIsRefusedWithTheReadersReason) {
  TDemoRunSetup setup(TDemoSize::Small);
  ASSERT_EQ("", setup.Problem);
  TToolSession session;
  session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
  const std::string report = ReadFileBytes(DemoReportsFolder() + "/Diabetes register.kql");
  ASSERT_NE(std::string::npos, report.find(" StatementName=\""));
  struct TCase {
    const char* Name;
    const char* File;
    std::string Text; // empty: a link to a file the kernel refuses to read
    std::string Reason;
  };
  const TCase cases[] = {
      {"not XML", "Diabetes register.kql", "<Query SQLName=\"Diabetes register\"",
       "Error on line: 1 position: "},
      {"a file that cannot be read", "Diabetes register.kql", "", "Input/output error"},
      {"a statement without its name", "Diabetes register.kql",
       StringReplace(report, " StatementName=\"", " Caption=\"", rfNone),
       "an element the reader needs is missing or incomplete"},
      {"an SQL help that is not XML", "Chronic conditions.kqh", "<SQLHelp", "Error on line: 1 position: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir folder;
    const std::string file = folder.File(c.File);
    if (c.Text.empty())
      // Reading /proc/self/mem from its start fails even for root.
      fs::create_symlink("/proc/self/mem", file);
    else
      WriteFileBytes(file, c.Text);
    if (fs::path(file).extension() == ".kqh") WriteFileBytes(folder.File("Empty.kql"), report);
    const std::string kind = fs::path(file).extension() == ".kqh" ? "The SQL help file " : "The report file ";
    try {
      RegisterDemoReports(folder.Path().string());
      ADD_FAILURE() << "registered";
    } catch (const Exception& e) {
      const std::string refusal = kind + file + " cannot be read: ";
      EXPECT_EQ(refusal, e.Message().substr(0, refusal.size()));
      EXPECT_NE(std::string::npos, e.Message().find(c.Reason, refusal.size())) << e.Message();
    }
  }
}
