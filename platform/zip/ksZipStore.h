#pragma once
// The zip store: adds single files to zip archives and unpacks archives into a
// folder. Repositories served from a web server travel as such archives, so
// unpacking treats every archive as hostile: entries are written under their
// base names only, and an archive with an absolute or ".." path, a link or
// device, an encrypted entry, or an entry that is too large or compressed
// suspiciously well is refused before anything is written.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/net/ksDownload.h"

struct TZipLimits {
  // Largest size of one unpacked file, and of all files of one archive.
  std::uint64_t MaxFileSize = 512ull * 1024 * 1024;
  std::uint64_t MaxTotalSize = 2048ull * 1024 * 1024;
  std::uint64_t MaxEntries = 10000;
  // An entry may unpack to at most MaxRatio times its packed size; entries
  // smaller than RatioFreeSize are not held to it (small texts pack very well).
  std::uint64_t MaxRatio = 200;
  std::uint64_t RatioFreeSize = std::uint64_t{1024} * 1024;
};

// Fetches a web address into a local file, reporting its progress (whose
// false answer cancels); raises Exception on failure.
using TZipDownloader = std::function<void(const std::string& url, const std::string& fileName,
                                          const TDownloadProgress& progress)>;

class TKsZipRetrieve {
public:
  // The downloader serves archives given by web address (http:// or https://);
  // without one such archives are refused.
  explicit TKsZipRetrieve(TZipLimits limits = {}, TZipDownloader downloader = {});

  const TZipLimits& Limits() const { return FLimits; }

  // Adds the file to the archive under its base name, replacing an entry of
  // that name, and creates the archive when it does not exist. The archive is
  // rewritten through a temporary file renamed into place. Flag is accepted as
  // the callers pass it and does not change what is written. Returns 1;
  // raises Exception naming the cause when the file cannot be added.
  std::int16_t AddFileToZip(const std::string& fileName, const std::string& zipFile, std::int16_t flag);

  // Unpacks every file of the archive (a local path or a web address) into the
  // folder, creating the folder when needed. Each file is written to a
  // temporary name and renamed into place once complete. Returns 1 on success
  // (message empty), or 0 with the reason in message. The progress of a
  // download goes to progress, whose false answer cancels it.
  std::int16_t ExtractZip(const std::string& zipFile, const std::string& folder, std::string& message,
                          const TDownloadProgress& progress = {});

private:
  TZipLimits FLimits;
  TZipDownloader FDownloader;
};
