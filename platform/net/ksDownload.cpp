/*
 * Fetches a web address into a file with libcurl, and builds addresses and settings for such
 * fetches. DownloadFile lends curl a TTransfer; WriteBody and Progress run inside
 * curl_easy_perform, move the data on and note in that record why they stopped the transfer. Once
 * curl returns, those notes are judged before its result code and the HTTP status, and only a
 * transfer that passes all of them is committed over the target. The settings reader and the
 * address helpers stand apart and work without curl.
 */
#include "platform/net/ksDownload.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include "foundation/ksInstallSettings.h"
#include "foundation/ksSafeSave.h"

namespace {

// curl's global set-up must not run twice at once, so call_once makes simultaneous first downloads
// wait for a single call.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on DownloadFile's stack and only borrows File and Progress. The three flags keep the
// reason for a stop, which curl's result code alone would blur.
struct TTransfer {
  TSafeFile* File = nullptr;
  int64_t Received = 0;
  int64_t MaxBytes = 0;
  bool TooLarge = false;
  bool WriteFailed = false;
  bool Cancelled = false;
  const TDownloadProgress* Progress = nullptr;
};

// Returning a count other than the one offered makes curl abort the transfer, so 0 is the stop
// signal here.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  // Tested before writing: with MaxBytes 100 and 90 received, a block of 10 passes and one of 11
  // is refused whole. This also catches bodies whose size the server did not announce.
  if (transfer->Received + static_cast<int64_t>(bytes) > transfer->MaxBytes) {
    transfer->TooLarge = true;
    return 0;
  }
  try {
    transfer->File->Write(std::string_view(data, bytes));
  } catch (const std::exception&) {
    // Exceptions may not cross the library; the transfer stops and says why.
    transfer->WriteFailed = true;
    return 0;
  }
  transfer->Received += static_cast<int64_t>(bytes);
  return bytes;
}

int Progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<TTransfer*>(user);
  // An empty std::function would throw when called, hence the second test. curl passes the total
  // first, while the callback takes the received bytes first.
  if (transfer->Progress && *transfer->Progress && !(*transfer->Progress)(received, total)) {
    transfer->Cancelled = true;
    return 1;
  }
  return 0;
}

struct TCurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

} // namespace

void DownloadFile(const std::string& url, const std::string& targetPath, const TDownloadSettings& settings,
                  const TDownloadProgress& progress) {
  GlobalInit();
  // The body goes to an exclusive temporary file beside the target, which
  // replaces the target only when the transfer is complete and is removed
  // otherwise.
  std::unique_ptr<TSafeFile> file;
  // Opened before any network work, so an unwritable target fails without contacting the server.
  try {
    file = std::make_unique<TSafeFile>(targetPath);
  } catch (const std::exception& e) {
    throw EDownloadError("Unable to write " + targetPath + ": " + e.what(), false);
  }

  TTransfer transfer;
  transfer.MaxBytes = settings.MaxBytes;
  transfer.Progress = &progress;
  transfer.File = file.get();

  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) throw EDownloadError("Unable to start the download of " + url, false);
  CURL* c = curl.get();
  // Zeroed so that an empty text means curl gave no detail; the error message then falls back to
  // curl_easy_strerror.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.ConnectTimeout);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, settings.LowSpeedLimit);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings.LowSpeedTime);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.MaxBytes));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.CABundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.CABundle.c_str());
  // Keeps curl from using signals for its timeouts, which matters in a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // curl calls the progress function only when this option is 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  const std::string prefix = "Download of " + url + " failed: ";
  // The callbacks' stops also come back as curl errors, so the flags are tested first to report
  // the real reason.
  if (transfer.Cancelled) throw EDownloadError("Download of " + url + " cancelled", true);
  if (transfer.TooLarge || result == CURLE_FILESIZE_EXCEEDED)
    throw EDownloadError(prefix + "larger than " + std::to_string(settings.MaxBytes) + " bytes", false);
  if (transfer.WriteFailed) throw EDownloadError(prefix + "unable to write the file", false);
  if (result != CURLE_OK)
    throw EDownloadError(prefix + (errorText[0] ? std::string(errorText) : curl_easy_strerror(result)),
                         false);
  // For curl a 404 page is a successful transfer, with its body already in the temporary file;
  // this test keeps it from reaching the target.
  if (status != 200) throw EDownloadError(prefix + "status " + std::to_string(status), false);

  try {
    file->Commit();
  } catch (const std::exception& e) {
    throw EDownloadError(prefix + "unable to write " + targetPath + ": " + e.what(), false);
  }
}

std::string URLEncodeSegment(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  // Read as unsigned, so bytes above 127 still give table indexes 0 to 15. A space (32) gives 2
  // and 0, hence "%20".
  for (unsigned char ch : name) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~') {
      encoded += static_cast<char>(ch);
    } else {
      encoded += '%';
      encoded += hex[ch >> 4];
      encoded += hex[ch & 15];
    }
  }
  return encoded;
}

std::string URLJoin(const std::string& base, const std::string& name) {
  std::string url = base;
  if (url.empty() || url.back() != '/') url += '/';
  return url + URLEncodeSegment(name);
}

TDownloadSettings InstallationDownloadSettings() {
  TDownloadSettings settings;
  // Generic because the fields differ in type. Zero, negative or unreadable numbers leave the
  // default in place.
  auto number = [](const std::string& text, auto& value) {
    int64_t read = 0;
    if (TryStrToInt(Trim(text), read) && read > 0)
      value = static_cast<std::remove_reference_t<decltype(value)>>(read);
  };
  number(InstallSetting("DownloadConnectTimeout"), settings.ConnectTimeout);
  number(InstallSetting("DownloadLowSpeedLimit"), settings.LowSpeedLimit);
  number(InstallSetting("DownloadLowSpeedTime"), settings.LowSpeedTime);
  number(InstallSetting("DownloadMaxBytes"), settings.MaxBytes);
  settings.CABundle = Trim(InstallSetting("DownloadCABundle"));
  return settings;
}
