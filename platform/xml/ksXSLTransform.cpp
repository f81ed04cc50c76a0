/*
 * Runs XSLT transforms on libxslt, one at a time, from text or from files read whole into memory.
 * Library callbacks record refused accesses and error messages through CurrentLog, which points at
 * a log on the stack of the running TransformXMLText. The stages follow a fixed order: parse the
 * style sheet, compile it, parse the document, apply, serialise. A recorded refusal fails the call
 * even where the library carried on, and the error then names it instead of the library messages.
 */
#include "platform/xml/ksXSLTransform.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// What a transform tried that was refused, and the messages of the
// libraries, gathered while one transform runs (transforms are serialised).
struct TTransformLog {
  std::string Refused;
  std::string Messages;
};
// Set only while TransformXMLText holds TransformLock. With no log set, the callbacks still refuse
// but record nothing.
TTransformLog* CurrentLog = nullptr;
std::mutex TransformLock;

void Refuse(const std::string& what) {
  if (CurrentLog && CurrentLog->Refused.empty()) CurrentLog->Refused = what;
}

int DenyAccess(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  Refuse(value ? value : "");
  return 0;
}

xmlParserInputPtr DenyEntityLoad(const char* url, const char* id, xmlParserCtxtPtr) {
  Refuse(url ? url : id ? id : "an external entity");
  return nullptr;
}

// The libraries may deliver one message in several calls, so the pieces are appended as they come.
// A piece longer than 1023 characters is cut to fit the buffer.
void CollectMessage(void*, const char* format, ...) {
  if (!CurrentLog) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  CurrentLog->Messages += buffer;
}

void StructuredMessage(void*, const xmlError* xmlErr) {
  if (CurrentLog && xmlErr && xmlErr->message) CurrentLog->Messages += xmlErr->message;
}

// Document options: no network, no DTD loading or entity substitution, no
// XInclude.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

struct TDocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct TStyleFree {
  void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct TPrefsFree {
  void operator()(xsltSecurityPrefsPtr prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct TContextFree {
  void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};

// Makes a new set on each call, owned by the caller: Setup leaves one with libxslt as the default
// for the life of the process, while TransformXMLText frees its own.
xsltSecurityPrefsPtr LockedPrefs() {
  xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
  for (xsltSecurityOption option :
       {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
        XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
    xsltSetSecurityPrefs(prefs, option, DenyAccess);
  return prefs;
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Style sheets parsed later (xsl:include, xsl:import) are checked with
    // the default preferences: the same refusals.
    xsltSetDefaultSecurityPrefs(LockedPrefs());
    // The loader is process-wide: once this has run, other libxml2 code in the program is refused
    // external loads too.
    xmlSetExternalEntityLoader(DenyEntityLoad);
  });
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

} // namespace

bool TransformXMLText(const std::string& xml, const std::string& styleSheet, std::string& output,
                      std::string& error) {
  Setup();
  std::lock_guard<std::mutex> lock(TransformLock);
  TTransformLog log;
  CurrentLog = &log;
  struct TReset {
    // Locals go in reverse order: the libxml2 and libxslt objects first, then this reset, then the
    // log and the lock. Messages raised during clean-up still find a live log, and the pointer is
    // cleared before another transform can start.
    ~TReset() {
      CurrentLog = nullptr;
      xsltSetGenericErrorFunc(nullptr, nullptr);
      xmlSetGenericErrorFunc(nullptr, nullptr);
      xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
  } reset;
  xsltSetGenericErrorFunc(nullptr, CollectMessage);
  xmlSetGenericErrorFunc(nullptr, CollectMessage);
  xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(StructuredMessage));
  output.clear();
  auto fail = [&](const std::string& what) {
    error = !log.Refused.empty() ? "The transform was refused: it tried to reach " + log.Refused
                                 : what + (log.Messages.empty() ? "" : ": " + log.Messages);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
      error.pop_back();
    return false;
  };

  std::unique_ptr<xmlDoc, TDocFree> styleDoc(xmlReadMemory(
      styleSheet.data(), static_cast<int>(styleSheet.size()), "stylesheet.xsl", nullptr, ParseOptions));
  if (!styleDoc) return fail("The style sheet is not well-formed XML");
  std::unique_ptr<xsltStylesheet, TStyleFree> style(xsltParseStylesheetDoc(styleDoc.get()));
  if (!style) return fail("The style sheet cannot be used");
  // A failed compile leaves the document with styleDoc, so ownership is given up only after
  // success; without the release it would be freed twice.
  static_cast<void>(styleDoc.release()); // the style sheet owns it now
  // A refused include need not make the compile fail, so the log is asked as well. The empty text
  // is not shown, because fail prefers Refused.
  if (!log.Refused.empty()) return fail("");

  std::unique_ptr<xmlDoc, TDocFree> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "document.xml", nullptr, ParseOptions));
  if (!doc) return fail("The document is not well-formed XML");
  if (!log.Refused.empty()) return fail("");

  std::unique_ptr<xsltTransformContext, TContextFree> context(
      xsltNewTransformContext(style.get(), doc.get()));
  if (!context) return fail("The transform cannot start");
  std::unique_ptr<xsltSecurityPrefs, TPrefsFree> prefs(LockedPrefs());
  xsltSetCtxtSecurityPrefs(prefs.get(), context.get());
  std::unique_ptr<xmlDoc, TDocFree> result(
      xsltApplyStylesheetUser(style.get(), doc.get(), nullptr, nullptr, nullptr, context.get()));
  // A refused document() can simply yield no nodes and let the transform finish, so the log is
  // checked before the result is judged.
  if (!log.Refused.empty()) return fail("");
  if (!result || context->state != XSLT_STATE_OK) return fail("The transform failed");
  xmlChar* text = nullptr;
  int length = 0;
  if (xsltSaveResultToString(&text, &length, result.get(), style.get()) != 0)
    return fail("The result cannot be written");
  // An empty result leaves text null; output was cleared above, so the call succeeds with an empty
  // string.
  if (text) {
    output.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    xmlFree(text);
  }
  return true;
}

bool TransformXMLFile(const std::string& xmlPath, const std::string& styleSheetPath, std::string& output,
                      std::string& error) {
  std::string xml, styleSheet;
  // A failed read leaves output as it was, whereas TransformXMLText clears it first.
  if (!ReadFile(xmlPath, xml)) {
    error = "Unable to read " + xmlPath;
    return false;
  }
  if (!ReadFile(styleSheetPath, styleSheet)) {
    error = "Unable to read " + styleSheetPath;
    return false;
  }
  return TransformXMLText(xml, styleSheet, output, error);
}
