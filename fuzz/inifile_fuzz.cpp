// INI files from outside: any bytes read as sections and keys without a
// crash or a hang, and a key written to such a file reads back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ksIniFiles.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (FuzzFolder() / "fuzz.ini").string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) FuzzFault("cannot write the input file");
  if (size > 0 && std::fwrite(data, 1, size, file) != size) FuzzFault("cannot write the input file");
  std::fclose(file);

  {
    TIniFile ini(path);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    for (const std::string& section : sections) {
      std::vector<std::string> idents, values;
      ini.ReadSection(section, idents);
      ini.ReadSectionValues(section, values);
      for (const std::string& ident : idents) {
        ini.ReadString(section, ident, "");
        ini.ReadInteger(section, ident, 0);
        if (!ini.ValueExists(section, ident)) FuzzFault("a listed key does not exist");
      }
    }
    ini.WriteString("Fuzz", "Key", "written value");
  }
  TIniFile reread(path);
  if (reread.ReadString("Fuzz", "Key", "") != "written value") FuzzFault("a written key does not read back");
  return 0;
}
