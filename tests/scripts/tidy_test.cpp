// scripts/tidy.sh's quick check and full sweep, with the real clang-tidy and
// the project's .clang-tidy, on a small source tree of two folders: "lib",
// swept clean, and "app", recorded as not swept, whose app.cpp holds a
// finding from before.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// An int multiplication widened to long: bugprone-implicit-widening-of-multiplication-result.
const std::string Finding = "inline long Widened() {\n  const long big = 1024 * 1024;\n  return big;\n}\n";

class TidyTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Tree.Path() / "scripts");
    fs::copy_file(SourceRoot() / "scripts" / "tidy.py", Tree.Path() / "scripts" / "tidy.py");
    fs::copy_file(SourceRoot() / ".clang-tidy", Tree.Path() / ".clang-tidy");
    ASSERT_EQ(0, Shell("git init -q " + Quote(Tree.Path().string())));
    Write("lib/half.h", "#pragma once\ninline int Half(int x) {\n  return x / 2;\n}\n");
    Write("lib/half.cpp", "#include \"lib/half.h\"\nint Quarter(int x) {\n  return Half(Half(x));\n}\n");
    // A header without a source of its own, included only from the other folder.
    Write("lib/shared.h", "#pragma once\nconstexpr int Shared = 2;\n");
    Write("app/app.h", "#pragma once\nint Run();\n");
    Write("app/app.cpp", "#include \"app/app.h\"\n#include \"lib/half.h\"\n#include \"lib/shared.h\"\n" +
                             Finding + "int Run() {\n  return Half(Shared);\n}\n");
    Write("tests/app_test.cpp", Finding);
    WriteCompileCommands({"lib/half.cpp", "app/app.cpp", "tests/app_test.cpp"});
    ASSERT_EQ(0, Tidy("--baseline app")) << Output;
    ASSERT_EQ(0, Tidy("--all lib")) << Output;
    ASSERT_NE(std::string::npos, Output.find("lib clean")) << Output;
  }

  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((Tree.Path() / path).parent_path());
    WriteFileBytes((Tree.Path() / path).string(), text);
  }
  void Append(const std::string& path, const std::string& text) {
    Write(path, ReadFileBytes((Tree.Path() / path).string()) + text);
  }
  void WriteCompileCommands(const std::vector<std::string>& sources) {
    std::string json = "[";
    for (const std::string& source : sources) {
      const std::string file = (Tree.Path() / source).string();
      json += std::string(json.size() > 1 ? "," : "") + "{\"directory\": \"" + Tree.Path().string() +
              "\", \"file\": \"" + file + "\", \"command\": \"c++ -std=c++20 -I" + Tree.Path().string() +
              " -c " + file + "\"}";
    }
    Write("build/compile_commands.json", json + "]");
  }
  int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the script on the tree; its exit status, its output in Output.
  int Tidy(const std::string& arguments) {
    const std::string out = Scratch.File("out.txt");
    const int status = Shell("TIDY_JOBS=2 " + Quote(QUORIN_PYTHON) + " " +
                             Quote((Tree.Path() / "scripts" / "tidy.py").string()) + " --build build " +
                             arguments + " > " + Quote(out) + " 2>&1");
    Output = ReadFileBytes(out);
    return status;
  }
  bool Reported(const std::string& path) const {
    return Output.find((Tree.Path() / path).string() + ":") != std::string::npos;
  }

  TTempDir Tree;
  TTempDir Scratch;
  std::string Output;
};

} // namespace

TEST_F(TidyTest, NothingChangedSinceTheSweepChecksNothing) {
  EXPECT_EQ(0, Tidy("")) << Output;
  EXPECT_NE(std::string::npos, Output.find("no source changed")) << Output;
}

// What the quick check looks at, and why, for each kind of change.
TEST_F(TidyTest, TheQuickCheckTakesTheChangedSourcesAndOneIncluderOfEachChangedHeader) {
  const struct {
    std::string changed;
    std::string listed;
  } cases[] = {
      {"lib/half.cpp", "lib/half.cpp  (changed)"},
      {"lib/half.h", "lib/half.cpp  (includes lib/half.h)"},
      {"lib/shared.h", "app/app.cpp  (includes lib/shared.h)"},
      {"app/app.h", "app/app.cpp  (includes app/app.h)"},
      {"app/app.cpp", "app/app.cpp  (changed)"},
  };
  for (const auto& c : cases) {
    const std::string before = ReadFileBytes((Tree.Path() / c.changed).string());
    Append(c.changed, "// changed\n");
    EXPECT_EQ(0, Tidy("--list")) << Output;
    EXPECT_EQ(c.listed + "\n", Output) << c.changed;
    Write(c.changed, before);
  }
  // Tests are not the program's sources.
  Append("tests/app_test.cpp", "// changed\n");
  EXPECT_EQ(0, Tidy("--list")) << Output;
  EXPECT_EQ("", Output);
}

// An unchanged file of a folder not swept is not reported, even when its
// source is checked for a changed header; once it changes it is.
TEST_F(TidyTest, AFolderNotSweptIsCheckedInItsChangedFilesOnly) {
  Append("app/app.h", "int Other();\n");
  EXPECT_EQ(0, Tidy("")) << Output;
  EXPECT_NE(std::string::npos, Output.find("app/app.cpp  (includes app/app.h)")) << Output;
  EXPECT_FALSE(Reported("app/app.cpp")) << Output;

  Append("app/app.cpp", "// changed\n");
  EXPECT_EQ(1, Tidy("")) << Output;
  EXPECT_TRUE(Reported("app/app.cpp")) << Output;
  EXPECT_NE(std::string::npos, Output.find("bugprone-implicit-widening-of-multiplication-result")) << Output;
}

// A finding in a changed header of a clean folder fails the check, through
// the source of the same name.
TEST_F(TidyTest, AFindingInAChangedHeaderOfACleanFolderFails) {
  Append("lib/half.h", Finding);
  EXPECT_EQ(1, Tidy("")) << Output;
  EXPECT_TRUE(Reported("lib/half.h")) << Output;
  EXPECT_NE(std::string::npos, Output.find("findings in 1 of 1 files: lib/half.cpp")) << Output;
}

// A sweep with a finding records nothing; the finding stays for the quick check.
TEST_F(TidyTest, ASweepWithAFindingRecordsNothing) {
  const std::string record = ReadFileBytes((Tree.Path() / ".clang-tidy-swept").string());
  Append("lib/half.cpp", Finding);
  EXPECT_EQ(1, Tidy("--all lib")) << Output;
  EXPECT_EQ(record, ReadFileBytes((Tree.Path() / ".clang-tidy-swept").string()));
  EXPECT_EQ(1, Tidy("")) << Output;
  EXPECT_TRUE(Reported("lib/half.cpp")) << Output;
}

// Other checks void the sweep of a clean folder, its headers included; a
// comment does not.
TEST_F(TidyTest, ChangedChecksVoidTheSweepAndChangedCommentsDoNot) {
  Append(".clang-tidy", "# Another note.\n");
  EXPECT_EQ(0, Tidy("--list")) << Output;
  EXPECT_EQ("", Output);
  Append(".clang-tidy", "ExtraArgs: ['-DTIDY_CHECKS_CHANGED']\n");
  EXPECT_EQ(0, Tidy("--list")) << Output;
  EXPECT_EQ("app/app.cpp  (includes lib/shared.h)\nlib/half.cpp  (changed)\n", Output);
}

// A folder the record does not know is checked whole.
TEST_F(TidyTest, ANewFolderIsCheckedWhole) {
  Write("extra/extra.cpp", Finding);
  WriteCompileCommands({"lib/half.cpp", "app/app.cpp", "tests/app_test.cpp", "extra/extra.cpp"});
  EXPECT_EQ(1, Tidy("")) << Output;
  EXPECT_TRUE(Reported("extra/extra.cpp")) << Output;
  EXPECT_FALSE(Reported("app/app.cpp")) << Output;
}
