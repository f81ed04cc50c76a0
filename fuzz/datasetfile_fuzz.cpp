// XML dataset files from outside: query-result and extract files split into
// client-dataset files, and client-dataset files loaded. Any bytes must end
// in files or an error, never a crash or a hang; every file a split writes
// must be well-formed XML.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/ksSysUtils.h"
#include "fuzz/FuzzSupport.h"
#include "hostdb/ksClientDataSetXML.h"
#include "hostdb/ksDataSetParser.h"
#include "platform/db/ksClientDataSet.h"

namespace {

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) FuzzFault("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) FuzzFault("cannot write the input file");
  std::fclose(file);
}

// Each file the split wrote: well-formed, loaded if it can be, then removed.
void CheckSplitFiles(const std::filesystem::path& folder, const std::string& input) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string() != input) files.push_back(entry.path());
  for (const auto& file : files) {
    pugi::xml_document document;
    if (!document.load_file(file.c_str())) FuzzFault("a split file is not well-formed XML");
    TClientDataSet dataSet;
    try {
      LoadClientDataSetFromFile(dataSet, file.string());
    } catch (const std::exception&) {
    }
    std::filesystem::remove(file);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = FuzzFolder() / "split";
  std::filesystem::create_directories(folder);
  const std::string input = (folder / "input.kqd").string();
  WriteInput(input, data, size);
  for (const bool extract : {false, true}) {
    TKsDataSetParser parser;
    try {
      if (extract)
        parser.KestrinExtractXMLToMIDASXMLCollection(input);
      else
        parser.KestrinDatasetToMIDASXMLCollection(input);
    } catch (const std::exception&) {
    }
    CheckSplitFiles(folder, input);
  }
  TClientDataSet dataSet;
  try {
    LoadClientDataSetFromXML(dataSet, std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
