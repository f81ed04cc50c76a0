// Query files (".kql") from outside: the header-only and the full read of
// any bytes must end in a result or a reported error, never a crash or a
// hang; a query that was read is saved and must read back.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/uQueryFile.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "fuzz/FuzzSession.h"
#include "fuzz/FuzzSupport.h"
#include "hostdb/ksErrorSink.h"
#include "hostdb/uSQLDM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzSession session;
  session.Sink->Entries.clear();
  const std::string text(reinterpret_cast<const char*>(data), size);
  pugi::xml_document document;
  try {
    ParseQueryXML(text, document, "fuzz.kql");
  } catch (const std::exception&) {
    return 0;
  }
  try {
    TVexaQuery header;
    ReadQueryHeaderPass(header, document);
  } catch (const std::exception&) {
  }
  TVexaQuery query;
  if (!ReadQueryDOMPass(query, document)) return 0;

  std::string saved;
  try {
    pugi::xml_document written;
    if (!BuildQueryXML(query, written)) return 0;
    saved = QueryXMLText(written);
  } catch (const std::exception&) {
    return 0;
  }
  pugi::xml_document again;
  try {
    ParseQueryXML(saved, again, "saved.kql");
  } catch (const std::exception& e) {
    FuzzFault(e.what());
  }
  TVexaQuery reread;
  if (!ReadQueryDOMPass(reread, again)) FuzzFault("a saved query does not read back");
  if (reread.GetStatements().GetCount() != query.GetStatements().GetCount())
    FuzzFault("a saved query reads back with other statements");
  return 0;
}
