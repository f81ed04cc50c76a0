#pragma once
// How a connection under a metadata guard reads a statement's text where its
// engine does not say what the statement changes (Firebird names DDL only as
// a statement type; ODBC says nothing). The text is read the way each engine
// reads quotes and comments (SQLite takes `name` and [name]; PostgreSQL nests
// comments and has $tag$ and E'..' strings; SQL Server nests comments and
// takes [name]); a finding of any of those readings counts.

#include <string>

#include "platform/db/ksDBConnection.h"

// True when the text holds a Unicode blank (no-break space, the spaces of
// U+2000 to U+200B, U+3000 and the like) outside its literals, quoted names
// and comments: no engine reads it as a blank, so the text cannot be told
// apart from one whose words are split there.
bool HoldsUnreadBlank(const std::string& text);

// The change a text of DDL makes when it has one of the forms the program
// writes for its own tables, read alike by every reading and holding nothing
// more: "CREATE [GLOBAL TEMPORARY | TEMP | TEMPORARY] TABLE name (...)",
// "CREATE [UNIQUE] [ASC | DESC] INDEX name ON table (...)", "DROP TABLE name"
// and "GRANT ALL ON name TO PUBLIC". Any other text gives {Other, Other}.
TMetadataRequest DescribeSchemaChange(const std::string& text);

// False only when the text is one statement that reads or writes data: its
// first word is one of SELECT, INSERT, UPDATE, DELETE, WITH, VALUES, MERGE,
// EXEC or EXECUTE of a named procedure, CALL, SET, BEGIN, COMMIT, ROLLBACK or
// SAVE; no ";" is followed by more; and no word anywhere creates, alters,
// drops, renames, empties or grants (a server that takes several statements
// without a ";" between them could start one there), runs a text as SQL
// (EXEC of a bracketed text or a variable, sp_executesql) or makes a table
// of a select's rows (SELECT ... INTO). A Unicode blank outside the literals
// makes it true as well.
bool TextMayChangeMetadata(const std::string& text);
