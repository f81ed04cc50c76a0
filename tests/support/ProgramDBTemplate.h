#pragma once
#include <string>

// The embedded Firebird program database made once per build by the
// documented command (scripts/create-program-db.sh, target
// programdb_template); tests copy it rather than creating their own and never
// open the template itself. The first call also points FIREBIRD_LOCK at a
// private folder, before the engine is first used.
const std::string& ProgramDBTemplate();

// Copies the template to the path, replacing a file there.
void CopyProgramDBTemplate(const std::string& target);

// Points FIREBIRD_LOCK at a folder of this test program (once per process:
// the embedded engine reads it when first used).
void UsePrivateFirebirdLocks();

// A text quoted for the POSIX shell.
std::string ShellQuote(const std::string& text);
