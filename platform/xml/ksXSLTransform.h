#pragma once
// Applying an XSLT style sheet to an XML document, for showing documents of
// the program (a query's variables) as HTML. Both the document and the
// style sheet are outside input, so the transform is shut in: no network
// access, no file is read besides the two given (document(), xsl:include
// and xsl:import are refused), none is written or made, and the XML parser
// neither loads external DTDs or entities nor expands entities. A transform
// that tries any of these fails and says what it tried.

#include <string>

// The transform's output (the serialised result, UTF-8 unless the style
// sheet's output says otherwise) in output; false with the reason in error.
bool TransformXMLFile(const std::string& xmlPath, const std::string& styleSheetPath, std::string& output,
                      std::string& error);
// The same with the document and the style sheet as text.
bool TransformXMLText(const std::string& xml, const std::string& styleSheet, std::string& output,
                      std::string& error);
