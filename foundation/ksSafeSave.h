#pragma once
// Saving a user file so that neither a crash nor a planted link can damage it:
// the new contents go to a temporary file created exclusively (never through
// an existing file or link) under an unpredictable name in the target's
// folder, and replace the target by a rename only once complete and synced.
// The target's permissions are kept; a new file gets 0666 less the umask.
//
// Temporary names are ".<target name>.~<16 hex digits>.sav". The first save
// of a process in a folder removes the temporaries of that form there that
// belong to the same user and are more than a day old, left behind by saves
// that were killed.

#include "foundation/ksSysUtils.h"

#include <functional>
#include <string>
#include <string_view>

// A save that failed; Message() names the file, Reason() is the system's
// description of the failure alone.
class ESafeSaveError : public Exception {
public:
  ESafeSaveError(const std::string& target, const std::string& reason);
  const std::string& Reason() const { return FReason; }

private:
  std::string FReason;
};

// The permissions a committed file gets: those of the file it replaces (a new
// file 0666 less the umask), or read and write by its owner only whatever the
// file replaced had (key files).
enum class TSafeMode { KeepTarget, OwnerOnly };

// A new file that replaces Target only when committed.
class TSafeFile {
public:
  // Creates the temporary file (mode 0600 until committed); throws
  // ESafeSaveError when it cannot.
  explicit TSafeFile(const std::string& target, TSafeMode mode = TSafeMode::KeepTarget);
  TSafeFile(const TSafeFile&) = delete;
  TSafeFile& operator=(const TSafeFile&) = delete;
  // Not committed: the temporary file is removed.
  ~TSafeFile();

  const std::string& Target() const { return FTarget; }
  // For libraries that write by file name: they open this path and write it
  // in place.
  const std::string& TempPath() const { return FTempPath; }
  void Write(std::string_view bytes);
  // Syncs the temporary file, gives it the target's permissions, renames it
  // over the target and syncs the folder.
  void Commit();

private:
  [[noreturn]] void Fail(int error);

  std::string FTarget;
  std::string FTempPath;
  TSafeMode FMode;
  int FHandle = -1;
  bool FCommitted = false;
};

// Writes bytes to target through a TSafeFile.
void SafeSaveFile(const std::string& target, std::string_view bytes, TSafeMode mode = TSafeMode::KeepTarget);

// The source of the random part of temporary names (16 hex digits from the
// kernel's random source). Tests replace it to plant files at the names a
// save will try; returns the source in place before. An empty function
// restores the random one.
using TSafeNameSource = std::function<std::string()>;
TSafeNameSource SetSafeSaveNameSource(TSafeNameSource source);

// True when name (a bare file name) has the form of a save's temporary file.
bool IsSafeSaveTempName(std::string_view name);
