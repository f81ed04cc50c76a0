#pragma once
// The ways a query folder can fail to be read, as the tests of Delete
// Orphaned Queries make them: each breaks the folder, mends it again and
// says how the refusal begins. The list of reports that cannot be read is
// made by each test on its own program database.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

struct TUnreadableCase {
  const char* Name;
  std::function<void()> Break;
  std::function<void()> Mend;
  std::string Told;
};

// The folder renamed, a file in its place and, when withLoop, a link to
// itself that cannot be opened.
inline std::vector<TUnreadableCase> UnreadableQueryFolderCases(const std::string& folder, bool withLoop) {
  namespace fs = std::filesystem;
  const std::string aside = folder + " (moved)";
  auto putBack = [folder, aside] {
    fs::remove(folder);
    fs::rename(aside, folder);
  };
  std::vector<TUnreadableCase> cases = {
      {"folder renamed", [folder, aside] { fs::rename(folder, aside); },
       [folder, aside] { fs::rename(aside, folder); },
       "The query folder " + folder + " does not exist: no orphaned query was deleted"},
      {"a file in the folder's place",
       [folder, aside] {
         fs::rename(folder, aside);
         WriteFileBytes(folder, "not a folder");
       },
       putBack, "The query folder " + folder + " is not a folder: no orphaned query was deleted"},
  };
  if (withLoop)
    cases.push_back({"folder that cannot be opened",
                     [folder, aside] {
                       fs::rename(folder, aside);
                       fs::create_symlink(folder, folder);
                     },
                     putBack, "The query folder " + folder + " cannot be read ("});
  return cases;
}

// An empty folder in the folder's place, as a share that is not mounted
// shows it: it can be read, and every one of the catalogue's reports (that
// many) looks orphaned. Told is how the refusal or the question says so.
inline TUnreadableCase EmptyQueryFolderCase(const std::string& folder, std::size_t reports) {
  namespace fs = std::filesystem;
  const std::string aside = folder + " (not mounted)";
  return {"an empty folder (a share that is not mounted)",
          [folder, aside] {
            fs::rename(folder, aside);
            fs::create_directory(folder);
          },
          [folder, aside] {
            fs::remove(folder);
            fs::rename(aside, folder);
          },
          "All " + std::to_string(reports) + " reports of the catalogue would be deleted: the query folder " +
              folder + " holds none of their files (a share that is not mounted shows an empty folder)"};
}
