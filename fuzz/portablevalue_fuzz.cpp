// The checks of values from outside that automation's RunQuery and
// quorin-run make before a run: the GUID of a report and a parameter's
// portable value of every type. Any bytes are taken or refused without a
// crash or a hang, and a value the check takes is set without an error (a
// value checked one way and set another would fail a run part-way).

#include <cstdint>
#include <string>

#include "engine/uQueryParams.h"
#include "foundation/ksGUID.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the parameter's type and which value it is.
  const auto type = static_cast<TParamType>(data[0] % 32);
  const int number = data[0] & 0x80 ? 2 : 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  IsGUIDString(text);
  TQueryParameter parameter;
  try {
    parameter.SetParamName("P");
    parameter.SetParamType(type);
  } catch (const std::exception&) {
    return 0;
  }
  if (!parameter.CheckPortableValue(text, number).empty()) return 0;
  if (number == 2 && !HasSecondValueParamType(parameter.GetParamType())) return 0;
  try {
    if (number == 1)
      parameter.SetValue1FromPortable(text);
    else
      parameter.SetValue2FromPortable(text);
  } catch (const std::exception& e) {
    FuzzFault(("a value the check took is refused when set: " + std::string(e.what())).c_str());
  }
  return 0;
}
