#pragma once
// Loads a file in the client-dataset XML layout (DATAPACKET with METADATA
// FIELDS and ROWDATA rows whose attributes are named by the fields) into the
// in-memory dataset: the layout TKsDataSetParser's splitters write.

#include <string>
#include <string_view>

#include "platform/db/ksClientDataSet.h"

// Field types by the fieldtype and SUBTYPE attributes: "string" (WIDTH the
// size), "i2", "i4" (SUBTYPE "Autoinc" an auto-increment), "i8", "boolean",
// "r8" (SUBTYPE "Money" currency), "date", "time", "datetime", "bin.hex"
// (SUBTYPE "Text" a memo, else a blob). An empty or missing value is Null.
// Replaces the dataset's definitions and rows and stands on the first row.
// Raises Exception naming the file when it cannot be read or a value does
// not fit its field.
// The attribute name under which a row holds a field's value: the field name
// itself when it is a plain XML name; otherwise each character that cannot
// stand in a name (and the "_" of a "_x" already in the name) becomes
// "_x" + four upper-case hex digits of its code + "_" ("count(*)" gives
// "count_x0028__x002A__x0029_").
std::string ClientDataSetAttrName(std::string_view fieldName);

void LoadClientDataSetFromFile(TClientDataSet& dataSet, const std::string& fileName);
void LoadClientDataSetFromXML(TClientDataSet& dataSet, std::string_view xml);
