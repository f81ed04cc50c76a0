// A repository index (".kqr") from outside, as Import repository, the
// repository dialogs and the automation's ImportRepository read it: any bytes
// end in a result or a reported failure, never a crash or a hang, and reading
// costs what the file holds (the run's -timeout catches a reader that loops
// over a count or an entry number the file claims). Every entry read is one
// the file holds.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "engine/uQueryFile.h"
#include "engine/uRepository.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzSupport.h"

namespace {

// How many elements of the document the reader decoded are named base, or
// base followed by digits (an entry of either form).
std::size_t EntryElements(pugi::xml_document& document, const std::string& base) {
  struct TCounter : pugi::xml_tree_walker {
    std::string Base;
    std::size_t Count = 0;
    bool for_each(pugi::xml_node& node) override {
      const std::string name = node.name();
      if (node.type() != pugi::node_element || name.compare(0, Base.size(), Base) != 0) return true;
      const std::string rest = name.substr(Base.size());
      if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) ++Count;
      return true;
    }
  } counter;
  counter.Base = base;
  document.traverse(counter);
  return counter.Count;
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
  // Each entry is an element of the file as the reader decodes it (UTF-8 or
  // UTF-16): at most one per element of an entry's name. The reader keeps no
  // document of the index, so the file is decoded here the same way.
  pugi::xml_document document;
  try {
    ParseQueryXML(text, document, path);
  } catch (const std::exception&) {
    document.reset();
  }
  if (static_cast<std::size_t>(repository.GetQueries().GetCount()) > EntryElements(document, "Query"))
    FuzzFault("more queries read than the index holds");
  if (static_cast<std::size_t>(repository.GetSQLHelps().GetCount()) > EntryElements(document, "SQLHelp"))
    FuzzFault("more helps read than the index holds");
  return 0;
}
