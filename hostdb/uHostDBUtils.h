#pragma once
// Small pieces the access-kind routine sets and the host database share: the
// layout of their error texts, the assertion of a wrong access kind, the
// central error report, connection-string items and the recognition of a
// "table does not exist" message.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ksSysUtils.h"

class TDBConnection;

// A programming error: an operation called on an access kind it does not serve.
class EAssertionFailed : public Exception {
public:
  using Exception::Exception;
};

// The text of a statement as its lines, each ended by CR LF.
std::string SQLLinesText(std::string_view sql);
// Lines joined by CR LF, as one statement text.
std::string JoinLines(const std::vector<std::string>& lines);
// Splits a text at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text);

// The first field of the first row of a query as an integer; 0 when there is
// no row or the value is Null. Engine errors pass through unchanged.
int64_t FirstIntegerOf(const std::string& sql, TDBConnection& connection);

// Passes a failure to the session's central error report; without one it is
// written to the log as an error.
void HostReportError(const std::string& message, int code);

// True when an engine's message for "drop table" says that the table is not there.
bool IsMissingTableMessage(std::string_view message);

// The items of a "key=value;..." connection string, in order. Values may be
// wrapped in braces or quotes (which are removed); keys are trimmed.
std::vector<std::pair<std::string, std::string>> SplitConnectionString(std::string_view text);
// The connection string with the value of every password item replaced by "*****".
std::string MaskConnectionPasswords(std::string_view text);
