#pragma once
#include <string>

// An embedded Firebird program database made once per test program by the
// documented command (scripts/create-program-db.sh); tests copy it rather
// than creating their own. FIREBIRD_LOCK is pointed at a private folder
// before the engine is first used.
const std::string& ProgramDBTemplate();

// A text quoted for the POSIX shell.
std::string ShellQuote(const std::string& text);
