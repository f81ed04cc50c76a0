#include "foundation/ksFileUtilities.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksSysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Regular files of the folder whose names match the mask, in name order.
std::vector<fs::path> MatchingFiles(const std::string& folder, const std::string& mask) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_regular_file(typeEc) && MatchesMask(it->path().filename().string(), mask))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void AddOwnerWrite(const fs::path& file, std::error_code& ec) {
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

bool CopyOneFile(const fs::path& source, const std::string& toFolder) {
  const std::string name = source.filename().string();
  const fs::path target = FileInFolder(toFolder, name);
  std::string pattern = (target.parent_path() / ("." + name + ".XXXXXX")).string();
  std::vector<char> tempName(pattern.begin(), pattern.end());
  tempName.push_back('\0');
  int fd = mkstemp(tempName.data());
  if (fd < 0) return false;
  close(fd);
  const fs::path temp(tempName.data());
  std::error_code ec;
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) AddOwnerWrite(temp, ec);
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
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
    AddOwnerWrite(file, ec);
  }
  return true;
}

bool CopyFilesByMask(const std::string& fromFolder, const std::string& toFolder, const std::string& mask) {
  bool allCopied = true;
  for (const fs::path& file : MatchingFiles(fromFolder, mask))
    if (!CopyOneFile(file, toFolder)) allCopied = false;
  return allCopied;
}
