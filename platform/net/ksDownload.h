#pragma once
// Downloads over http and https (libcurl). Only those two schemes are
// followed, also through redirects (at most five); anything but status 200
// fails. TLS peers are verified, against the system's store or a CA bundle of
// the settings. A transfer is written through the safe save: an exclusive,
// owner-only temporary file next to the target, renamed onto the target only
// when it is complete, so a failed, cut-short or cancelled transfer leaves no
// file behind.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ksSysUtils.h"

struct TDownloadSettings {
  // Seconds allowed to connect.
  long ConnectTimeout = 30;
  // A transfer slower than LowSpeedLimit bytes a second for LowSpeedTime
  // seconds is given up.
  long LowSpeedLimit = 1;
  long LowSpeedTime = 60;
  // Largest body accepted, in bytes.
  int64_t MaxBytes = int64_t(512) * 1024 * 1024;
  // A CA bundle file; empty: the system's trusted certificates.
  std::string CABundle;
};

// The installation's settings (section [Installation] of the program
// folder's "Installation.ini"): DownloadConnectTimeout, DownloadLowSpeedLimit
// and DownloadLowSpeedTime (seconds, bytes a second), DownloadMaxBytes and
// DownloadCABundle; a missing or unreadable value keeps the default.
TDownloadSettings InstallationDownloadSettings();

// Bytes received so far and the expected total (0 when unknown); false
// cancels the transfer.
using TDownloadProgress = std::function<bool(int64_t received, int64_t total)>;

// A failed download. Cancelled() tells a cancel by the progress callback from
// a failure.
class EDownloadError : public Exception {
public:
  EDownloadError(const std::string& message, bool cancelled) : Exception(message), FCancelled(cancelled) {}
  bool Cancelled() const { return FCancelled; }

private:
  bool FCancelled;
};

// Downloads url to targetPath (replacing a file there only on success).
// Raises EDownloadError naming the address and the reason.
void DownloadFile(const std::string& url, const std::string& targetPath,
                  const TDownloadSettings& settings = {}, const TDownloadProgress& progress = {});

// A name percent-encoded for one segment of a web address: unreserved
// characters (letters, digits, "-._~") are kept, every other byte is %XX.
std::string URLEncodeSegment(const std::string& name);
// base + "/" + the encoded name (no second slash when base ends with one).
std::string URLJoin(const std::string& base, const std::string& name);
