#pragma once
// The query file (".kql"): the XML document of one query. Writing builds it
// on pugixml's document model; reading has a header-only pass (the Query
// attributes, the description and the extract reference) and a full pass.
// Line breaks inside texts and attribute values survive a round trip: the
// reader keeps CR LF as written and never folds attribute whitespace.

#include "foundation/KsXMLUtilities.h"
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "foundation/ksSysUtils.h"

class TVexaQuery;

// The query namespace written on the Query element of a query file.
inline const std::string QueryNamespaceURI = std::string(MakerWebAddress) + "/quorinquery";
inline constexpr const char* XMLSchemaInstanceURI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* QuerySchemaFile = "KsQuery2_3.xsd";
// ApplicationVersion of a file that does not say which program wrote it.
inline constexpr const char* DefaultFileApplicationVersion = "1.2.1.0";

// A query file that is not well-formed XML. The message names the line, the
// position in the line and the absolute position (all from 1).
class EQueryXMLError : public Exception {
public:
  using Exception::Exception;
};

// Parse options of every query-file read.
unsigned QueryFileParseOptions();
// Loads text into document; raises EQueryXMLError "Error on line: ..." when
// it is not well-formed, and EInputFileError naming source when it is not
// valid UTF-8 or nests too deep (foundation/ksInputChecks.h).
void ParseQueryXML(const std::string& text, pugi::xml_document& document, const std::string& source = "");
// The document as the query file stores it.
std::string QueryXMLText(pugi::xml_document& document);
// Writes the bytes to path through a temporary file in the same folder that
// is renamed into place; raises when it cannot.
void WriteFileReplacing(const std::string& path, const std::string& bytes);

// The text children of element joined with one blank between them.
std::string QueryElementText(pugi::xml_node element);

// Writing: the Query element with its header attributes, Description,
// ImportTemplates and Parameters; and the whole document.
pugi::xml_node BuildQueryElement(TVexaQuery& query, pugi::xml_document& document, bool withRunDate);
bool BuildQueryXML(TVexaQuery& query, pugi::xml_document& document);

// Reading. The header pass goes through the document in order, reading only
// the Query attributes, the description and the extract reference; the
// DOM pass reads everything and reports its own failures (code 9).
bool ReadQueryHeaderPass(TVexaQuery& query, const pugi::xml_document& document);
bool ReadQueryDOMPass(TVexaQuery& query, const pugi::xml_document& document);
// The header of a repository index entry.
bool ReadRepositoryEntryHeader(TVexaQuery& query, pugi::xml_node element);
