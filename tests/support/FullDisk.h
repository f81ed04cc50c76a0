#pragma once
// A full disk for a test: the work runs in a child process in which a folder
// is a small file system (tmpfs) filled to the last byte, so that every write
// there fails as on a full disk ("No space left on device"). The child gets
// a user and a mount namespace of its own, which needs no privilege: nothing
// outside the child sees the mount.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FullDiskSteps {

inline bool WriteAll(int handle, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t count = ::write(handle, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

inline bool WriteFile(const std::string& path, const std::string& text) {
  const int handle = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (handle < 0) return false;
  const bool written = WriteAll(handle, text);
  ::close(handle);
  return written;
}

// In the child: the namespaces, the mount on folder and the filler file;
// empty when done, else what failed.
inline std::string MakeFullDisk(const std::string& folder) {
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", "0 " + uid + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + gid + " 1"))
    return std::string("the user namespace's maps: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    return std::string("tmpfs: ") + std::strerror(errno);
  const int filler = ::open((folder + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (filler < 0) return std::string("filler: ") + std::strerror(errno);
  const std::string block(4096, 'x');
  while (WriteAll(filler, block)) {
  }
  const int error = errno;
  ::close(filler);
  return error == ENOSPC ? std::string() : std::string("filler: ") + std::strerror(error);
}

} // namespace FullDiskSteps

// Runs work in a child process in which the existing folder is a full file
// system, and returns the text work returned; a child that could not make
// the full disk returns "(no full disk: <why>)".
inline std::string RunOnFullDisk(const std::string& folder, const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    const std::string problem = FullDiskSteps::MakeFullDisk(folder);
    std::string result;
    try {
      result = problem.empty() ? work() : "(no full disk: " + problem + ")";
    } catch (const std::exception& e) {
      result = std::string("(raised: ") + e.what() + ")";
    }
    FullDiskSteps::WriteAll(channel[1], result);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    result.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}
