// Cost of reading a repository index as it grows: an index of N, 4N and 16N
// query entries (named as a bulk import's are: "Bulk <n>" in categories of a
// thousand, each with a GUID, an author, a version, an edit date and a line
// of description), read by the repository reader alone, then shown by the
// import dialog's tree. Each round, sizes interleaved, measures the time per
// entry and the memory per entry: what the reader holds once it has read
// the index, the peak while it reads, and what the tree holds. Each read is
// checked against the entries written. Goals: the memory held per entry by
// the reader and by the tree stays a few hundred bytes, and the time grows
// by at most 6 times for each step of 4 (linear: 4, quadratic: 16).
//   repositorygrowth_bench [--check] [N] [rounds]
// --check runs the checks once at a small size (the goals are printed, not held).

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchGrowth.h"
#include "engine/uRepository.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"
#include "shell/uRepositoryFrame.h"

namespace fs = std::filesystem;

namespace {

const double TimeGoal = 6;
// Bytes held per entry: the reader's entries, and the tree's lines.
const double ReaderGoal = 500;
const double TreeGoal = 600;

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The bytes the heap has handed out (exact, whatever pages the allocator
// keeps), or where the allocator does not tell (a sanitizer's) the resident
// size.
long HeldBytes() {
  const struct mallinfo2 info = mallinfo2();
  if (info.uordblks > 0) return static_cast<long>(info.uordblks + info.hblkhd);
  return ResidentBytes();
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long PeakBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}

// The GUID of entry n: made from n, so each run writes the same file.
std::string EntryGUID(long n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-0000-4000-8000-%012lX}", n, n * 7919);
  return text;
}

// Writes the index of count entries; returns its size in bytes.
long WriteIndex(const std::string& path, long count) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<QueryRepository><Queries Count=\"" + std::to_string(count) +
                     "\" QueryPath=\".\\\">\r\n";
  for (long n = 1; n <= count; ++n)
    text += "<Query Sequence=\"" + std::to_string(n) + "\" SQLName=\"Bulk " + std::to_string(n) +
            "\" GUID=\"" + EntryGUID(n) + "\" Author=\"Bench\" Version=\"1.00\" Category=\"Bulk " +
            std::to_string(n / 1000) +
            "\" EditDate=\"2026-01-02T03:04:05\" DBType=\"SQLITE\" DBVersion=\"1\" "
            "ApplicationVersion=\"1.0.0.0\" QueryPublished=\"Yes\"><Description>Report " +
            std::to_string(n) + " of the bench</Description></Query>\r\n";
  text += "</Queries><SQLHelpList Count=\"0\" SQLHelpPath=\".\\\"/></QueryRepository>\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return static_cast<long>(text.size());
}

struct TRound {
  double Seconds = 0, TreeSeconds = 0;
  double HeldBytes = 0, PeakBytes = 0, TreeBytes = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

TRound ReadAndShow(TRepositoryFrame& frame, const std::string& path, long count) {
  TRound round;
  malloc_trim(0);
  const long before = ResidentBytes();
  const long heldBefore = HeldBytes();
  ResetPeak();
  auto start = std::chrono::steady_clock::now();
  {
    TRepository repository;
    repository.URL = path;
    repository.ReadBounds.MaxIndexBytes = std::size_t{1} << 30;
    std::string message;
    int code = 0;
    if (!repository.ReadRepositoryFile(message, code))
      Fail("The index " + path + " was not read: " + message);
    round.Seconds = Seconds(start);
    round.PeakBytes = static_cast<double>(PeakBytes() - before) / static_cast<double>(count);
    round.HeldBytes = static_cast<double>(HeldBytes() - heldBefore) / static_cast<double>(count);
    if (repository.GetQueries().GetCount() != count)
      Fail("The index " + path + " was read with " + std::to_string(repository.GetQueries().GetCount()) +
           " entries");
    const auto* last = repository.GetQueries().FindByGUID(EntryGUID(count));
    if (!last || last->Name != "Bulk " + std::to_string(count))
      Fail("The last entry of " + path + " was not read as written");

    const long treeBefore = HeldBytes();
    start = std::chrono::steady_clock::now();
    frame.SetRepository(&repository);
    // Until the view has laid out what it shows.
    QCoreApplication::processEvents();
    round.TreeSeconds = Seconds(start);
    round.TreeBytes = static_cast<double>(HeldBytes() - treeBefore) / static_cast<double>(count);
    if (!frame.FindItemNode(EntryGUID(count / 2 + 1))) Fail("The tree of " + path + " misses an entry");
    frame.SetRepository(nullptr);
    QCoreApplication::processEvents();
  }
  return round;
}

double Ratio(const std::vector<double> medians) {
  double ratio = 0;
  for (std::size_t i = 1; i < medians.size(); ++i)
    if (medians[i - 1] > 0) ratio = std::max(ratio, medians[i] / medians[i - 1]);
  return ratio;
}

} // namespace

int main(int argc, char** argv) {
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const long count = argc > 1 ? std::atol(argv[1]) : checkOnly ? 200 : 6250;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : checkOnly ? 1 : 5;
  if (count < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: repositorygrowth_bench [--check] [N] [rounds]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  TGrowthSession session;
  TRecordingPrompter prompter;
  TShellContext context{RequiredQuorinParams(), RequiredDataModuleSQL(), prompter, {}};
  TRepositoryFrame frame(context);
  frame.resize(800, 600);
  frame.show();

  const fs::path folder = fs::temp_directory_path() / ("quorin-repositorygrowth-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const long sizes[] = {count, 4 * count, 16 * count};
  long fileBytes[3];
  for (int i = 0; i < 3; ++i)
    fileBytes[i] = WriteIndex((folder / ("index" + std::to_string(i) + ".kqr")).string(), sizes[i]);
  // Untimed: the first read pays for what is made once.
  ReadAndShow(frame, (folder / "index0.kqr").string(), sizes[0]);
  std::vector<TRound> results[3];
  for (int round = 0; round < rounds; ++round)
    for (int i = 0; i < 3; ++i)
      results[i].push_back(
          ReadAndShow(frame, (folder / ("index" + std::to_string(i) + ".kqr")).string(), sizes[i]));

  std::printf("Repository index of N query entries: read, then shown in the import tree  [load %.2f]\n",
              MachineLoad());
  std::vector<double> readMedians, treeMedians;
  double held = 0, tree = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<double> seconds, treeSeconds, heldBytes, peakBytes, treeBytes;
    for (const TRound& r : results[i]) {
      seconds.push_back(r.Seconds);
      treeSeconds.push_back(r.TreeSeconds);
      heldBytes.push_back(r.HeldBytes);
      peakBytes.push_back(r.PeakBytes);
      treeBytes.push_back(r.TreeBytes);
    }
    const double n = static_cast<double>(sizes[i]);
    readMedians.push_back(Median(seconds));
    treeMedians.push_back(Median(treeSeconds));
    held = std::max(held, Median(heldBytes));
    tree = std::max(tree, Median(treeBytes));
    std::printf("  %7ld entries (file %5.0f B/entry)\n", sizes[i], static_cast<double>(fileBytes[i]) / n);
    std::printf("    read: %6.2f us/entry (spread %5.1f%%)  held %6.0f B/entry  peak %6.0f B/entry\n",
                1e6 * Median(seconds) / n, 100 * Spread(seconds), Median(heldBytes), Median(peakBytes));
    std::printf("    tree: %6.2f us/entry (spread %5.1f%%)  held %6.0f B/entry  (%d rounds)\n",
                1e6 * Median(treeSeconds) / n, 100 * Spread(treeSeconds), Median(treeBytes), rounds);
  }
  const double readRatio = Ratio(readMedians), treeRatio = Ratio(treeMedians);
  std::printf("  time ratio per x4: read %.2f, tree %.2f (linear: 4, quadratic: 16)\n", readRatio, treeRatio);
  bool met = HoldGrowth(std::max(readRatio, treeRatio), TimeGoal, checkOnly);
  const bool memoryMet = held <= ReaderGoal && tree <= TreeGoal;
  std::printf("  held per entry: reader %.0f B (goal <= %.0f), tree %.0f B (goal <= %.0f): %s  [load %.2f]\n",
              held, ReaderGoal, tree, TreeGoal,
              checkOnly ? (memoryMet ? "met (check run)" : "missed (check run, not held)")
                        : (memoryMet ? "met" : "MISSED"),
              MachineLoad());
  met = met && (memoryMet || checkOnly);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return met ? 0 : 1;
}
