// A repository index (".kqr") from outside, as Import repository, the
// repository dialogs and the automation's ImportRepository read it: any bytes
// end in a result or a reported failure, never a crash or a hang, and reading
// costs what the file holds (the run's -timeout catches a reader that loops
// over a count or an entry number the file claims). Every entry read is one
// the file holds.

#include <cstdint>
#include <fstream>
#include <string>

#include "engine/uRepository.h"
#include "engine/uSQLHelp.h"
#include "engine/uVexaQueryList.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzSupport.h"

namespace {

// How many times text holds needle.
std::size_t Occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzSession session;
  session.Sink->Entries.clear();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = (FuzzFolder() / "Repository.kqr").string();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) FuzzFault("the index could not be written");
  }
  TRepository repository;
  repository.URL = path;
  std::string message;
  int code = 0;
  try {
    repository.ReadRepositoryFile(message, code);
  } catch (const std::exception& e) {
    FuzzFault(e.what());
  }
  // Each entry is an element of the file: at most one per "<Query" or
  // "<SQLHelp" in it.
  if (static_cast<std::size_t>(repository.GetQueries().GetCount()) > Occurrences(text, "<Query"))
    FuzzFault("more queries read than the index holds");
  if (static_cast<std::size_t>(repository.GetSQLHelps().GetCount()) > Occurrences(text, "<SQLHelp"))
    FuzzFault("more helps read than the index holds");
  return 0;
}
