#pragma once
// A mail message and its Internet form (RFC 5322 with MIME): UTF-8 subject
// and names as RFC 2047 encoded words, the body as UTF-8 text and every
// attachment in base64. The message is written to a file, streaming the
// attachments, so an attachment of any size is never held in memory.

#include <string>
#include <vector>

struct TMailMessage {
  std::string From;
  std::vector<std::string> Recipients;
  std::vector<std::string> CCRecipients;
  std::vector<std::string> BCCRecipients;
  std::string Subject;
  std::string Body;
  // Paths of files to attach; files that do not exist are left out.
  std::vector<std::string> Attachments;
};

// A header value as it may be written: ASCII text as it is, anything else as
// RFC 2047 "B" encoded words of at most 75 characters, folded onto
// continuation lines. Line breaks in the value never reach the header.
std::string EncodeHeaderText(const std::string& text);

// True for an address that may be handed to a mail server or a helper
// program: no line breaks, controls, blanks or angle brackets, an "@" with
// text on both sides, and not starting with "-".
bool IsPlainMailAddress(const std::string& address);

// Writes the message in its Internet form to path (mode 0600). Bcc
// recipients are not written (they are given to the server only). With
// unsent set the message carries "X-Unsent: 1", so that a mail program opens
// it as a draft to complete and send. Raises Exception on failure.
void WriteMailMessage(const TMailMessage& message, const std::string& path, bool unsent = false);

// The attachment paths of the message that exist as files.
std::vector<std::string> ExistingAttachments(const TMailMessage& message);
