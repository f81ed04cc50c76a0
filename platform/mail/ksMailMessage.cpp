/*
 * Writes a mail message to a file in MIME form: the header, the body as a base64 text part, then
 * one base64 part for each attachment. WriteMailMessage puts the header together in memory and
 * sends everything through TMessageWriter, which raises an exception when a write fails. Values
 * from outside pass through SingleLine, percent-encoding or IsPlainMailAddress on their way into a
 * header, so that a line break inside one cannot begin a header of its own.
 */
#include "platform/mail/ksMailMessage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "foundation/ksSysUtils.h"
#include "platform/crypto/ksCryptoUtils.h"

namespace fs = std::filesystem;

namespace {

// A multiple of 3, so a full line encodes without padding: 57 / 3 * 4 = 76, the longest line MIME
// allows for base64.
constexpr std::size_t LineBytes = 57; // 76 base64 characters

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Replaces one for one, so CR LF becomes two blanks.
std::string SingleLine(const std::string& text) {
  std::string result;
  for (char c : text)
    result += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  return result;
}

// Cuts UTF-8 text into pieces of at most maxBytes bytes, never inside a character.
std::vector<std::string> Utf8Pieces(const std::string& text, std::size_t maxBytes) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + maxBytes);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where one begins.
    // With a limit of 45 and a three-byte character at bytes 44 to 46, the piece ends at 44 and
    // the next one starts with the whole character.
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    // Reached only by text that is not valid UTF-8, a long run of continuation bytes; cutting at
    // the limit keeps the loop moving.
    if (end == start) end = std::min(text.size(), start + maxBytes);
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Owns the file being written. Close has to be called at the end, because the destructor closes
// the file without reporting that the last buffered bytes could not be written.
class TMessageWriter {
public:
  explicit TMessageWriter(const std::string& path) : FPath(path) {
    // Opened by descriptor because fopen offers no way to give the mode of a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !(FFile = std::unique_ptr<std::FILE, TFileCloser>(fdopen(fd, "wb")))) {
      // When fdopen fails nothing owns the descriptor yet, so it is closed here.
      if (fd >= 0) ::close(fd);
      throw Exception("Error writing file: " + path);
    }
  }
  void Write(std::string_view text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), FFile.get()) != text.size())
      throw Exception("Error writing file: " + FPath);
  }
  void Close() {
    // A failed flush leaves the file with its owner, which closes it during the exception. After
    // release the owner holds nothing, so the file is not closed twice.
    if (std::fflush(FFile.get()) != 0 || std::fclose(FFile.release()) != 0)
      throw Exception("Error writing file: " + FPath);
  }
  void WriteBase64Lines(std::string_view bytes) {
    // 60 bytes give one line of 76 characters and one of 4; empty input writes no line.
    for (std::size_t pos = 0; pos < bytes.size(); pos += LineBytes) {
      Write(Base64Encode(bytes.substr(pos, LineBytes)));
      Write("\r\n");
    }
  }
  void WriteBase64File(const std::string& source) {
    std::unique_ptr<std::FILE, TFileCloser> in(std::fopen(source.c_str(), "rb"));
    if (!in) throw Exception("Error reading file: " + source);
    // A whole number of lines, so that a short, padded line can come only at the end of the file
    // and not between two reads.
    std::string buffer(LineBytes * 4096, '\0');
    for (;;) {
      const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
      // fread returns 0 both at the end and on an error; ferror tells them apart, so a half-read
      // attachment is not taken as complete.
      if (got == 0) {
        if (std::ferror(in.get())) throw Exception("Error reading file: " + source);
        break;
      }
      WriteBase64Lines(std::string_view(buffer.data(), got));
    }
  }

private:
  std::string FPath;
  std::unique_ptr<std::FILE, TFileCloser> FFile;
};

// Addresses that fail the plain test are left out without a message. The blank after each line
// break marks a continuation of the same header; an empty result makes the caller leave the header
// out.
std::string AddressList(const std::vector<std::string>& addresses) {
  std::string result;
  for (const auto& a : addresses) {
    if (!IsPlainMailAddress(a)) continue;
    if (!result.empty()) result += ",\r\n ";
    result += a;
  }
  return result;
}

// ASCII values are quoted, with a backslash before quotes and backslashes. For others the name
// gets a star: é.pdf as filename becomes filename*=UTF-8''%C3%A9.pdf.
std::string QuotedParameter(const std::string& name, const std::string& value) {
  if (IsAscii(value)) {
    std::string quoted;
    for (char c : SingleLine(value)) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return name + "=\"" + quoted + "\"";
  }
  // RFC 2231: the value percent-encoded as UTF-8.
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  // Unsigned, as a negative char would index outside the hex digits.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return name + "*=UTF-8''" + encoded;
}

std::string DateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %z", &local);
  return buffer;
}

std::string HexOf(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

} // namespace

std::string EncodeHeaderText(const std::string& text) {
  // Done before the encoding, so that the only line breaks in the result are the folds added
  // below.
  const std::string line = SingleLine(text);
  if (IsAscii(line)) return line;
  // "=?UTF-8?B?" + base64 + "?=" stays within 75 characters for 45 bytes.
  std::string result;
  bool first = true;
  // 45 bytes give 60 base64 characters, 72 with the 12 around them. Pieces hold whole characters
  // because each encoded word has to be decodable alone.
  for (const auto& piece : Utf8Pieces(line, 45)) {
    if (!first) result += "\r\n ";
    first = false;
    result += "=?UTF-8?B?" + Base64Encode(piece) + "?=";
  }
  return result;
}

bool IsPlainMailAddress(const std::string& address) {
  if (address.empty() || address[0] == '-') return false;
  // Commas and semicolons would split one address into two in a list. The comparison with the
  // blank also covers tabs, line breaks and the other low control characters.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '\\')
      return false;
  const auto at = address.rfind('@');
  // In "a@" the sign is at 1 and 2 < 2 fails; in "a@b" the size is 3 and the address passes.
  return at != std::string::npos && at > 0 && at + 1 < address.size();
}

std::vector<std::string> ExistingAttachments(const TMailMessage& message) {
  std::vector<std::string> result;
  for (const auto& path : message.Attachments) {
    std::error_code ec;
    // Folders are left out as well, and so is a path that cannot be examined, since the error is
    // not raised.
    if (fs::is_regular_file(path, ec)) result.push_back(path);
  }
  return result;
}

void WriteMailMessage(const TMailMessage& message, const std::string& path, bool unsent) {
  // The "=_" cannot occur within base64 text, and the random part keeps the boundaries of messages
  // apart.
  const std::string boundary = "=_part_" + HexOf(RandomBytes(12));
  std::string host = "localhost";
  // One byte is held back so that the name stays terminated even when it is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) host = name;

  TMessageWriter out(path);
  std::string head;
  // A sender that is not a plain address is left out, so a draft can be written without one.
  if (IsPlainMailAddress(message.From)) head += "From: " + message.From + "\r\n";
  if (const auto to = AddressList(message.Recipients); !to.empty()) head += "To: " + to + "\r\n";
  if (const auto cc = AddressList(message.CCRecipients); !cc.empty()) head += "Cc: " + cc + "\r\n";
  head += "Subject: " + EncodeHeaderText(message.Subject) + "\r\n";
  head += "Date: " + DateHeader() + "\r\n";
  head += "Message-ID: <" + HexOf(RandomBytes(16)) + "@" + SingleLine(host) + ">\r\n";
  if (unsent) head += "X-Unsent: 1\r\n";
  head += "MIME-Version: 1.0\r\n";
  head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  // Stands before the first boundary, where only programs that do not know MIME show it.
  head += "This is a message in MIME format.\r\n";
  head += "--" + boundary +
          "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out.Write(head);
  out.WriteBase64Lines(message.Body);
  for (const auto& file : ExistingAttachments(message)) {
    // The receiver gets the file name without its folders.
    const std::string fileName = fs::path(file).filename().string();
    out.Write("--" + boundary + "\r\nContent-Type: application/octet-stream; " +
              QuotedParameter("name", fileName) + "\r\nContent-Disposition: attachment; " +
              QuotedParameter("filename", fileName) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    out.WriteBase64File(file);
  }
  // The two dashes after the boundary mark the end of the last part.
  out.Write("--" + boundary + "--\r\n");
  out.Close();
}
