#pragma once
// A check of the window thread's rules that the prompters make before they
// ask: set by the session's work service (a box may not open inside a job's
// end), null when unset.

#include <string>

extern void (*MessageDlgCheck)(const std::string& message);
