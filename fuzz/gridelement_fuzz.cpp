// A stored grid output element from outside (a query file's OutputGrid):
// any element loads and saves without a crash or a hang, and without memory
// that follows a number in it rather than its size (the run's -rss_limit_mb
// and -timeout catch a RowCount that makes a row string per row); what was
// saved loads again.

#include <cstdint>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzSession session;
  pugi::xml_document stored;
  if (!stored.load_buffer(data, size)) return 0;
  pugi::xml_node element = stored.child("Output");
  if (!element) return 0;
  TVexaQuery query;
  auto& grid = static_cast<TQueryOutputGrid&>(*query.GetOutputs().AddNew(otOutputGrid));
  std::string savedText;
  try {
    grid.LoadFromXML(element);
    pugi::xml_document saved;
    grid.SaveToXML(saved.append_child("Output"));
    std::ostringstream text;
    saved.save(text);
    savedText = text.str();
  } catch (const std::exception&) {
    return 0;
  }
  pugi::xml_document again;
  if (!again.load_string(savedText.c_str())) FuzzFault("a saved grid element is not XML");
  auto& reread = static_cast<TQueryOutputGrid&>(*query.GetOutputs().AddNew(otOutputGrid));
  try {
    reread.LoadFromXML(again.child("Output"));
  } catch (const std::exception& e) {
    FuzzFault(("a saved grid element does not load: " + std::string(e.what())).c_str());
  }
  return 0;
}
