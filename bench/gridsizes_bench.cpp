// Cost of loading and saving a stored grid element as its row count grows:
// an OutputGrid with RowCount N and an empty Colwidths (73 bytes or so,
// whatever N) loaded and saved, at N, 4N and 16N rows; and a grid whose
// RowHeights list N rows, loaded and saved, for the cost that does follow
// the element's size.
//   gridsizes_bench [rows] [rounds]

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "bench/BenchGrowth.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/uVexaQuery.h"

namespace {

double LoadAndSave(TQueryOutputGrid& grid, const std::string& element) {
  pugi::xml_document stored;
  stored.load_string(element.c_str());
  const auto start = std::chrono::steady_clock::now();
  grid.LoadFromXML(stored.child("Output"));
  pugi::xml_document saved;
  grid.SaveToXML(saved.append_child("Output"));
  std::ostringstream text;
  saved.save(text);
  return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 60000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  TGrowthSession session;
  {
    TVexaQuery query;
    auto& grid = static_cast<TQueryOutputGrid&>(*query.GetOutputs().AddNew(otOutputGrid));
    ReportGrowth("Grid element of RowCount N and no sizes, loaded and saved", "rows", rows, rounds,
                 [&grid](long count) {
                   return LoadAndSave(grid, "<Output><OutputGrid RowCount=\"" + std::to_string(count) +
                                                "\" ColCount=\"3\"><Colwidths/></OutputGrid></Output>");
                 });
    ReportGrowth("Grid element listing N row heights, loaded and saved", "rows", rows, rounds,
                 [&grid](long count) {
                   std::string heights;
                   for (long i = 0; i < count; ++i)
                     heights += i % 7 ? "20\r\n" : "31\r\n";
                   return LoadAndSave(grid, "<Output><OutputGrid RowCount=\"" + std::to_string(count) +
                                                "\" ColCount=\"3\"><Colwidths>30\r\n64\r\n64\r\n</Colwidths>"
                                                "<RowHeights>" +
                                                heights + "</RowHeights></OutputGrid></Output>");
                 });
  }
  return 0;
}
