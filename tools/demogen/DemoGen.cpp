// quorin-demogen: makes the demo setup's generated clinical databases and
// settings files. See README.md beside this file.

#include "foundation/ksSysUtils.h"
#include "tools/demogen/uDemoData.h"
#include "tools/demogen/uDemoDatabase.h"
#include "tools/demogen/uDemoSetup.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage = "Usage: quorin-demogen [--large] [--seed N] COMMAND\n"
                          "Commands:\n"
                          "  setup DEST     the demo setup's folders and settings files, and both host\n"
                          "                 databases, in DEST (which must be missing or empty)\n"
                          "  sqlite FILE    only the clinical database, as a new SQLite file\n"
                          "  firebird FILE  only the clinical database, as a new embedded Firebird file\n"
                          "Options:\n"
                          "  --large        a few hundred thousand rows instead of a few thousand\n"
                          "  --seed N       another set of data (the default seed is 1)\n";

class EUsage : public Exception {
public:
  using Exception::Exception;
};

void PrintCounts(const TDemoData& data) {
  std::cout << "Patients: " << data.Patients.size() << ", clinical events: " << data.Events.size()
            << ", medication issues: " << data.Issues.size() << ", rows in all: " << data.RowCount() << "\n";
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << Usage;
    return 0;
  }
  TDemoSize size = TDemoSize::Small;
  uint64_t seed = 1;
  std::size_t at = 0;
  for (; at < args.size() && args[at].rfind("--", 0) == 0; ++at) {
    if (args[at] == "--large") {
      size = TDemoSize::Large;
    } else if (args[at] == "--seed") {
      int64_t value = 0;
      if (at + 1 >= args.size() || !TryStrToInt(args[at + 1], value) || value < 0)
        throw EUsage("--seed needs a number from 0");
      seed = static_cast<uint64_t>(value);
      ++at;
    } else {
      throw EUsage("Unknown option " + args[at]);
    }
  }
  if (args.size() != at + 2) throw EUsage("Give one command and its path");
  const std::string& command = args[at];
  const std::string& path = args[at + 1];
  if (command != "setup" && command != "sqlite" && command != "firebird")
    throw EUsage("Unknown command " + command);

  const TDemoData data = GenerateDemoData(DemoOptions(size, seed));
  if (command == "setup") {
    TDemoLayout layout(path);
    WriteDemoSetup(layout, data);
    std::cout << "Settings and host databases written in " << layout.Root << "\n";
  } else if (command == "sqlite") {
    CreateDemoSQLiteDatabase(path, data);
  } else {
    CreateDemoFirebirdDatabase(path, data);
  }
  PrintCounts(data);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const EUsage& e) {
    std::cerr << "quorin-demogen: " << e.Message() << "\n" << Usage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorin-demogen: " << e.what() << "\n";
    return 1;
  }
}
