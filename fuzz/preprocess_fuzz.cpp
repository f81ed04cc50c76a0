// Statements from outside (query files, the designer) through the
// preprocessor's passes on the working text that need no session: comments,
// blanks, line joins, the select-list test, token positions and the schema
// guard's reading; any text ends in a result or a reported error, never a
// crash or a hang (the run's -timeout catches work that grows with the
// square of the text).

#include <cstdint>
#include <string>

#include "engine/uPreprocessor.h"
#include "foundation/ksStringFuncs.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string working = InitialWorkingText(text);
    WorkingTextLines(working);
    const std::string flat = FlattenSQL(RemoveComments(working));
    ReduceDoubleBlanks(flat);
    RemoveLineComments(working);
    IsInSelectList(UpperCase(flat));
    TokenPosition(text, "$VA$");
    TokenPosition(flat, "FROM");
    AltersMetadata(text);
    MetadataRefusal(text);
  } catch (const EPreprocessError&) {
  } catch (const Exception&) {
  }
  return 0;
}
