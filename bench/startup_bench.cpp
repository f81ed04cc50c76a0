// Cold start of quorin on a small demo setup, interleaved in one run: to the
// shown main window with the demo administrator logged in from the command
// line, and to the shown login dialog without an automatic login, against
// the baseline of a start that loads the same program and its libraries and
// ends at once (--version, which needs no display, session bus or setup).
// Each start is timed until its log line says the
// window is shown ("Finished  ShowInterface", "Login dialog shown"); the
// process is then ended with SIGTERM. Runs on Qt's offscreen platform.
//   startup_bench QUORIN_EXE [runs]

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchDemo.h"
#include "bench/BenchShell.h"
#include "bench/BenchTiming.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

// The embedded Firebird engine and LeakSanitizer do not go together.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

std::uintmax_t FileSize(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(path, ignored);
  return ignored ? 0 : size;
}

// True when the text appears in the file after offset.
bool LogHasAfter(const std::string& path, std::uintmax_t offset, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(offset));
  const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return tail.find(text) != std::string::npos;
}

pid_t Start(const std::string& exe, std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> argv;
    std::string program = exe;
    argv.push_back(program.data());
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Seconds from the start until the log shows the line (then SIGTERM), or
// until the process ends when line is empty.
double TimeStart(const std::string& exe, const std::vector<std::string>& args, const std::string& log,
                 const std::string& line) {
  const std::uintmax_t offset = FileSize(log);
  const auto start = TClock::now();
  const pid_t pid = Start(exe, args);
  if (line.empty()) {
    Wait(pid);
    return std::chrono::duration<double>(TClock::now() - start).count();
  }
  while (!LogHasAfter(log, offset, line)) {
    if (std::chrono::duration<double>(TClock::now() - start).count() > 60) {
      kill(pid, SIGKILL);
      Wait(pid);
      throw Exception("No \"" + line + "\" in the log within a minute");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  kill(pid, SIGTERM);
  Wait(pid);
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench QUORIN_EXE [runs]\n");
    return 2;
  }
  const std::string exe = fs::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  char pattern[] = "/tmp/quorin-startup-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int result = 0;
  try {
    fs::create_directories(folder / "locks");
    setenv("FIREBIRD_LOCK", (folder / "locks").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const TDemoLayout layout((folder / "demo").string());
    const std::string login = "bench", password = "bench password";
    MakeBenchDemo(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)), login, password);
    const std::string log = layout.ProgramDir + "/Errorlog.log";
    // One start first, so that the program database and the settings files
    // are in their state after a first login.
    TimeStart(exe, {DemoSQLiteDataName, login, password, "DEBUG"}, log, "Finished  ShowInterface");
    std::vector<double> baseline, dialog, window;
    for (int i = 0; i < runs; ++i) {
      baseline.push_back(TimeStart(exe, {"--version"}, log, ""));
      dialog.push_back(TimeStart(exe, {DemoSQLiteDataName, "DEBUG"}, log, "Login dialog shown"));
      window.push_back(
          TimeStart(exe, {DemoSQLiteDataName, login, password, "DEBUG"}, log, "Finished  ShowInterface"));
    }
    const double base = Median(baseline);
    std::printf("Median of %d interleaved starts at load %.1f (goal: under 1 s each)\n", runs, MachineLoad());
    std::printf("  program loaded and ended (baseline): %.3f s  (spread %.0f%%)\n", base,
                100 * Spread(baseline));
    std::printf("  to the login dialog:                 %.3f s  (spread %.0f%%)  %.1f x baseline\n",
                Median(dialog), 100 * Spread(dialog), Median(dialog) / base);
    std::printf("  to the main window, logged in:       %.3f s  (spread %.0f%%)  %.1f x baseline\n",
                Median(window), 100 * Spread(window), Median(window) / base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup_bench: %s\n", e.what());
    result = 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}
