/*
 * Picks the regular files of one folder by a name mask, then copies them or makes them writable,
 * and separately reads a single file whole into memory. Both mask routines work from a sorted list
 * gathered before the first file is touched, so files that appear during the work are not picked
 * up. Failures come back as false or are passed over per file.
 */
#include "foundation/ksFileUtilities.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Regular files of the folder whose names match the mask, in name order.
std::vector<fs::path> MatchingFiles(const std::string& folder, const std::string& mask) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened sets ec and ends the loop at once, so the list is empty and a
  // copy from it counts as successful.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
    // walk.
    std::error_code typeEc;
    if (it->is_regular_file(typeEc) && MatchesMask(it->path().filename().string(), mask))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool CopyOneFile(const fs::path& source, const std::string& toFolder) {
  const fs::path target = FileInFolder(toFolder, source.filename().string());
  try {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    // The copy replaces the target only when complete, through the safe save.
    TSafeFile copy(target.string());
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in.gcount() > 0) copy.Write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error leaves here,
    // before Commit.
    if (in.bad()) return false;
    copy.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // Greedy wildcard match with one backtracking point for the last "*".
  std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || UpCase(mask[m]) == UpCase(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      // Lets the last "*" take one more character and retries the mask after it. For "aab" against
      // "*ab", "b" fails on the second "a", so the star takes the first "a" and "ab" then matches.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

bool ClearFileAttributes(const std::string& folder, const std::string& mask) {
  for (const fs::path& file : MatchingFiles(folder, mask)) {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  }
  return true;
}

bool CopyFilesByMask(const std::string& fromFolder, const std::string& toFolder, const std::string& mask) {
  bool allCopied = true;
  for (const fs::path& file : MatchingFiles(fromFolder, mask))
    if (!CopyOneFile(file, toFolder)) allCopied = false;
  return allCopied;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  std::string reason;
  return ReadFileBytes(path, bytes, reason);
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& reason) {
  bytes.clear();
  reason.clear();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    reason = std::generic_category().message(errno);
    return false;
  }
  // Tested before open, which would wait for a writer on a named pipe.
  if (!S_ISREG(status.st_mode)) {
    reason = S_ISDIR(status.st_mode) ? std::generic_category().message(EISDIR) : "not a regular file";
    return false;
  }
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    reason = std::generic_category().message(errno);
    return false;
  }
  // The size only saves reallocations; the loop reads until read returns 0, so a file that has
  // grown since is still read to its end.
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(handle, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      reason = std::generic_category().message(errno);
      bytes.clear();
      ::close(handle);
      return false;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(handle);
  return true;
}
