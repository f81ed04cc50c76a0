/*
 * Adds files to zip archives and unpacks archives through libzip. Unpacking runs in two passes:
 * CheckEntries goes through the archive's directory and either throws or returns the entries to
 * write, and only then does WriteEntry unpack them one by one. The second pass holds the data to
 * the sizes the first one approved. The helpers report failure by throwing; ExtractZip turns that
 * into a message and 0, while AddFileToZip lets it through to the caller.
 */
#include "platform/zip/ksZipStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <system_error>
#include <zip.h>

#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"

namespace fs = std::filesystem;

namespace {

// Discarding closes the archive without writing changes, so an exception before zip_close leaves
// the file on disk as it was.
struct TZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipPtr = std::unique_ptr<zip_t, TZipDiscarder>;

struct TZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZipFilePtr = std::unique_ptr<zip_file_t, TZipFileCloser>;

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

TZipPtr OpenArchive(const std::string& zipFile, int flags) {
  int code = 0;
  TZipPtr archive(zip_open(zipFile.c_str(), flags, &code));
  if (!archive) throw Exception("Cannot open the zip file " + zipFile + ": " + ZipErrorText(code));
  return archive;
}

bool IsWebAddress(const std::string& s) {
  return StartsText("http://", s) || StartsText("https://", s);
}

// A file of the system's temporary folder, removed when the object goes.
class TTempDownload {
public:
  // mkstemp replaces the XXXXXX in place and creates the file, hence the writable, null-terminated
  // copy. The descriptor is closed at once because the downloader works by file name.
  TTempDownload() {
    std::string pattern = (fs::temp_directory_path() / "quorin-zip-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0)
      throw Exception(std::string("Cannot create a temporary file: ") +
                      std::generic_category().message(errno));
    ::close(fd);
    FName = buffer.data();
  }
  ~TTempDownload() { ::unlink(FName.c_str()); }
  TTempDownload(const TTempDownload&) = delete;
  TTempDownload& operator=(const TTempDownload&) = delete;
  const std::string& Name() const { return FName; }

private:
  std::string FName;
};

// One file of an archive that passed the checks.
struct TZipEntry {
  zip_uint64_t Index = 0;
  std::string BaseName;
  zip_uint64_t Size = 0;
};

// Checks every entry before anything is written, and returns the files to write.
std::vector<TZipEntry> CheckEntries(zip_t* archive, const std::string& zipFile, const TZipLimits& limits) {
  auto refuse = [&](const std::string& name, const std::string& why) {
    throw Exception("The zip file " + zipFile + " was refused: the entry \"" + name + "\" " + why);
  };
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) throw Exception("Cannot read the entries of the zip file " + zipFile);
  if (static_cast<std::uint64_t>(count) > limits.MaxEntries)
    throw Exception("The zip file " + zipFile + " was refused: it holds more than " +
                    std::to_string(limits.MaxEntries) + " entries");

  std::vector<TZipEntry> entries;
  std::set<std::string> baseNames;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks in valid which fields it could fill. An entry without its sizes could not be
    // held to the limits, so it fails the whole archive.
    const zip_uint64_t needed =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & needed) != needed)
      throw Exception("Cannot read the entries of the zip file " + zipFile);
    const std::string name = stat.name;

    // Archives made on Windows may separate folders with backslashes.
    std::string path = name;
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.empty()) refuse(name, "has no name");
    if (path[0] == '/' || (path.size() >= 2 && path[1] == ':')) refuse(name, "has an absolute path");
    // Looks at each part between slashes, the last one included. In "a/../b" the second part is
    // ".." and is refused, while "a..b" is a single part and passes.
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (path.compare(start, end - start, "..") == 0) refuse(name, "leads outside the folder");
      start = end + 1;
    }

    bool directory = path.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) != 0)
      throw Exception("Cannot read the entries of the zip file " + zipFile);
    if (opsys == ZIP_OPSYS_UNIX) {
      // For Unix entries the upper 16 bits hold the file mode. Type 0 means no type was recorded
      // and counts as a regular file; anything but a folder or regular file is refused.
      mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      if (type == S_IFDIR)
        directory = true;
      else if (type != 0 && type != S_IFREG)
        refuse(name, "is a link or special file");
    }
    // Skipped only after the path checks, so a folder entry with a bad path still refuses the
    // whole archive.
    if (directory) continue; // folders are not recreated: files go to the one folder

    std::string baseName = path.substr(path.rfind('/') + 1);
    if (baseName.empty() || baseName == ".") refuse(name, "has no file name");
    if (stat.encryption_method != ZIP_EM_NONE) refuse(name, "is encrypted");
    if (stat.size > limits.MaxFileSize)
      refuse(name, "is larger than " + std::to_string(limits.MaxFileSize) + " bytes");
    // Dividing the size avoids the overflow that multiplying comp_size could cause. With the
    // default ratio of 200, an entry of 2,000,000 bytes gives 10,000: packed into 9,999 bytes it
    // is refused, into 10,000 it passes.
    if (stat.size >= limits.RatioFreeSize && stat.size / limits.MaxRatio > stat.comp_size)
      refuse(name, "is compressed more than " + std::to_string(limits.MaxRatio) + " times");
    total += stat.size;
    if (total > limits.MaxTotalSize)
      refuse(name, "takes the archive over " + std::to_string(limits.MaxTotalSize) + " bytes");
    // Folders are flattened, so "a/x.txt" and "b/x.txt" would both become x.txt and one would
    // overwrite the other.
    if (!baseNames.insert(baseName).second) refuse(name, "has the same file name as another entry");
    entries.push_back({i, baseName, stat.size});
  }
  return entries;
}

// Writes one entry to a temporary file of the folder and renames it into place.
// The size read may not exceed the size the entry declares.
void WriteEntry(zip_t* archive, const TZipEntry& entry, const std::string& zipFile, const fs::path& folder) {
  TZipFilePtr source(zip_fopen_index(archive, entry.Index, 0));
  if (!source)
    throw Exception("Cannot read " + entry.BaseName + " from the zip file " + zipFile + ": " +
                    zip_error_strerror(zip_get_error(archive)));

  // BaseName holds no slash and is neither "." nor "..", so the target stays directly inside the
  // folder.
  const std::string target = (folder / entry.BaseName).string();
  std::unique_ptr<TSafeFile> out;
  try {
    out = std::make_unique<TSafeFile>(target);
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot write a file in " + folder.string() + ": " + e.Reason());
  }
  auto fail = [&](const std::string& why) {
    throw Exception("Cannot unpack " + entry.BaseName + " from the zip file " + zipFile + ": " + why);
  };

  std::vector<char> buffer(std::size_t{64} * 1024);
  std::uint64_t written = 0;
  for (;;) {
    zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
    if (n < 0) fail(zip_error_strerror(zip_file_get_error(source.get())));
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // The limits were checked against the declared size only, so this makes them hold for the real
    // data. It comes before the write, so no excess bytes reach the disk.
    if (written > entry.Size) fail("it holds more data than it declares");
    try {
      out->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } catch (const ESafeSaveError& e) {
      fail(e.Reason());
    }
  }
  // Must come before Commit, or a truncated file would take the place of an existing one.
  if (written != entry.Size) fail("it holds less data than it declares");
  try {
    out->Commit();
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot write " + target + ": " + e.Reason());
  }
}

} // namespace

TKsZipRetrieve::TKsZipRetrieve(TZipLimits limits, TZipDownloader downloader)
    : FLimits(limits), FDownloader(std::move(downloader)) {
  // MaxRatio is a divisor in CheckEntries, so zero must not get through.
  if (FLimits.MaxRatio == 0) FLimits.MaxRatio = 1;
}

std::int16_t TKsZipRetrieve::AddFileToZip(const std::string& fileName, const std::string& zipFile,
                                          std::int16_t /*flag*/) {
  std::error_code ec;
  if (!fs::is_regular_file(fileName, ec))
    throw Exception("Cannot add " + fileName + " to a zip file: no such file");
  const std::string entryName = fs::path(fileName).filename().string();

  TZipPtr archive = OpenArchive(zipFile, ZIP_CREATE);
  // Offset 0 and length -1 take the whole file. libzip reads it only when the archive is closed,
  // so the file must stay in place until then, and a read error shows up at zip_close.
  zip_source_t* source = zip_source_file(archive.get(), fileName.c_str(), 0, -1);
  if (!source ||
      zip_file_add(archive.get(), entryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    std::string why = zip_error_strerror(zip_get_error(archive.get()));
    // libzip takes over the source only when the add succeeds; after a failure it is still ours to
    // free.
    if (source) zip_source_free(source);
    throw Exception("Cannot add " + fileName + " to the zip file " + zipFile + ": " + why);
  }
  // Closing writes the archive to a temporary file and renames it over the old one.
  if (zip_close(archive.get()) != 0)
    throw Exception("Cannot write the zip file " + zipFile + ": " +
                    zip_error_strerror(zip_get_error(archive.get())));
  // A successful zip_close has freed the archive, so discarding it again would be a double free.
  // After a failed close the pointer still owns it and discards it.
  static_cast<void>(archive.release()); // closed: nothing left to discard
  return 1;
}

std::int16_t TKsZipRetrieve::ExtractZip(const std::string& zipFile, const std::string& folder,
                                        std::string& message, const TDownloadProgress& progress) {
  message.clear();
  try {
    // Declared outside the if and before the archive, so the temporary file outlives the branch
    // and is removed only after the archive is closed.
    std::unique_ptr<TTempDownload> download;
    std::string localFile = zipFile;
    if (IsWebAddress(zipFile)) {
      if (!FDownloader) throw Exception("Cannot fetch " + zipFile + ": downloads are not available");
      download = std::make_unique<TTempDownload>();
      FDownloader(zipFile, download->Name(), progress);
      localFile = download->Name();
    }
    TZipPtr archive = OpenArchive(localFile, ZIP_RDONLY | ZIP_CHECKCONS);
    std::vector<TZipEntry> entries = CheckEntries(archive.get(), zipFile, FLimits);
    fs::path target(folder);
    // Comes after the checks, so a refused archive does not even create the folder.
    fs::create_directories(target);
    // Each file is committed on its own: if a later entry fails, the files already written stay in
    // the folder.
    for (const TZipEntry& entry : entries)
      WriteEntry(archive.get(), entry, zipFile, target);
    return 1;
  } catch (const fs::filesystem_error& e) {
    // filesystem_error derives from std::exception, so it has to be caught first to get this
    // message.
    message = "Cannot unpack the zip file " + zipFile + " into " + folder + ": " + e.code().message();
  } catch (const std::exception& e) {
    message = e.what();
  }
  return 0;
}
