// Cost of reading a settings file as it grows: a params.ini of N repository
// sections read as the login reads it (the section list, then each
// section's presence and its Name, URL and Hint), at N, 4N and 16N sections;
// once with the file an hour old and once with it dated a year ahead of the
// clock. Each read is checked against the values written; the cost must grow
// by at most 6 times for each step of 4 (linear: 4, quadratic: 16).
//   inigrowth_bench [--check] [N] [rounds]
// --check runs the checks once at a small size (the goal is printed, not held).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchGrowth.h"
#include "foundation/ksIniFiles.h"

namespace fs = std::filesystem;

namespace {

const double Goal = 6;

// Writes the file of `count` repository sections, dated `age` before now
// (a negative age dates it ahead of the clock).
void WriteRepositories(const std::string& path, long count, std::chrono::seconds age) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Repositories]\r\nCount=" << count << "\r\n\r\n[Organisation]\r\nGUID={00000000-0000-0000-0000-"
        << "000000000000}\r\n";
    for (long n = 1; n <= count; ++n)
      out << "\r\n[Repository" << n << "]\r\nName=Repository " << n << "\r\nURL=/srv/reports/r" << n
          << "\r\nHint=Reports of practice " << n << "\r\n";
  }
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The seconds of reading the file as the login does; exits when a value read
// is not the one written.
double ReadRepositories(const std::string& path, long count) {
  const auto start = std::chrono::steady_clock::now();
  TIniFile ini(path);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  long found = 0;
  for (const std::string& section : sections) {
    if (!section.starts_with("Repository") || section == "Repositories" || !ini.SectionExists(section))
      continue;
    const std::string name = ini.ReadString(section, "Name", "ERROR");
    const std::string url = ini.ReadString(section, "URL", "ERROR");
    const std::string hint = ini.ReadString(section, "Hint", "ERROR");
    const std::string n = section.substr(10);
    if (name != "Repository " + n || url != "/srv/reports/r" + n || hint != "Reports of practice " + n) {
      std::fprintf(stderr, "[%s] of %s was read as %s, %s, %s\n", section.c_str(), path.c_str(), name.c_str(),
                   url.c_str(), hint.c_str());
      std::exit(1);
    }
    ++found;
  }
  const double seconds = Seconds(start);
  if (found != count || ini.ReadInteger("Repositories", "Count", 0) != count) {
    std::fprintf(stderr, "%ld of %ld repository sections were read from %s\n", found, count, path.c_str());
    std::exit(1);
  }
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const long count = argc > 1 ? std::atol(argv[1]) : checkOnly ? 200 : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : checkOnly ? 1 : 5;
  if (count < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: inigrowth_bench [--check] [N] [rounds]\n");
    return 2;
  }
  const fs::path folder = fs::temp_directory_path() / ("quorin-inigrowth-" + std::to_string(getpid()));
  fs::create_directories(folder);
  bool met = true;
  const std::pair<const char*, std::chrono::seconds> ages[] = {
      {"params.ini of N repository sections, an hour old", std::chrono::seconds(3600)},
      {"params.ini of N repository sections, dated a year ahead", -std::chrono::seconds(365L * 24 * 3600)},
  };
  for (const auto& [what, age] : ages) {
    // One file per size, written once: the rounds time the reading only.
    for (const long size : {count, 4 * count, 16 * count})
      WriteRepositories((folder / ("params" + std::to_string(size) + ".ini")).string(), size, age);
    const double ratio = ReportGrowth(what, "sections", count, rounds, [&folder](long size) {
      return ReadRepositories((folder / ("params" + std::to_string(size) + ".ini")).string(), size);
    });
    met = HoldGrowth(ratio, Goal, checkOnly) && met;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return met ? 0 : 1;
}
