#include "platform/net/ksDownload.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TTransfer {
  std::FILE* File = nullptr;
  int64_t Received = 0;
  int64_t MaxBytes = 0;
  bool TooLarge = false;
  bool WriteFailed = false;
  bool Cancelled = false;
  const TDownloadProgress* Progress = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  const size_t bytes = size * count;
  if (transfer->Received + static_cast<int64_t>(bytes) > transfer->MaxBytes) {
    transfer->TooLarge = true;
    return 0;
  }
  if (std::fwrite(data, 1, bytes, transfer->File) != bytes) {
    transfer->WriteFailed = true;
    return 0;
  }
  transfer->Received += static_cast<int64_t>(bytes);
  return bytes;
}

int Progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<TTransfer*>(user);
  if (transfer->Progress && *transfer->Progress && !(*transfer->Progress)(received, total)) {
    transfer->Cancelled = true;
    return 1;
  }
  return 0;
}

// A folder only this process may enter, removed with everything in it.
class TPrivateFolder {
public:
  explicit TPrivateFolder(const std::filesystem::path& beside) {
    std::string pattern = (beside / ".download-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw EDownloadError("Unable to create a temporary folder in " + beside.string(), false);
    FPath = pattern;
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

struct TCurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

} // namespace

void DownloadFile(const std::string& url, const std::string& targetPath, const TDownloadSettings& settings,
                  const TDownloadProgress& progress) {
  GlobalInit();
  const std::filesystem::path target(targetPath);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  TPrivateFolder temporary(folder);
  const std::filesystem::path partPath = temporary.Path() / "download.part";

  TTransfer transfer;
  transfer.MaxBytes = settings.MaxBytes;
  transfer.Progress = &progress;
  transfer.File = std::fopen(partPath.c_str(), "wb");
  if (!transfer.File) throw EDownloadError("Unable to write " + partPath.string(), false);

  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) {
    std::fclose(transfer.File);
    throw EDownloadError("Unable to start the download of " + url, false);
  }
  CURL* c = curl.get();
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
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool closed = std::fclose(transfer.File) == 0;

  const std::string prefix = "Download of " + url + " failed: ";
  if (transfer.Cancelled) throw EDownloadError("Download of " + url + " cancelled", true);
  if (transfer.TooLarge || result == CURLE_FILESIZE_EXCEEDED)
    throw EDownloadError(prefix + "larger than " + std::to_string(settings.MaxBytes) + " bytes", false);
  if (transfer.WriteFailed || !closed) throw EDownloadError(prefix + "unable to write the file", false);
  if (result != CURLE_OK)
    throw EDownloadError(prefix + (errorText[0] ? std::string(errorText) : curl_easy_strerror(result)),
                         false);
  if (status != 200) throw EDownloadError(prefix + "status " + std::to_string(status), false);

  std::error_code error;
  std::filesystem::rename(partPath, target, error);
  if (error) throw EDownloadError(prefix + "unable to write " + targetPath + ": " + error.message(), false);
}

std::string URLEncodeSegment(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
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
