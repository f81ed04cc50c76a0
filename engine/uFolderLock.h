#pragma once
// The lock of a folder that several users (on several workstations) change
// at once: an flock on a hidden file in the folder. A change of several files
// takes it exclusive; a reader takes it shared, so it sees the whole state
// before or after a change. Locks follow what NFS allows: an exclusive lock
// is taken only on a descriptor open for writing, so the file is made
// writable by every user who may write the folder (its mode and group are the
// folder's), and a user who may only read opens it read-only and takes
// shared locks only. A writer that waits holds a second file, the pending
// lock, exclusive: new readers wait for it, so the readers present end and
// the writer gets in. The files are opened without following links and
// without blocking, and used only when they are regular files.

#include <functional>
#include <string>

class TFolderLock {
public:
  // The lock file of folder (".quorin-repository.lock"), made when missing
  // and the folder may be written. Nothing is locked yet.
  explicit TFolderLock(const std::string& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // False when the lock file could not be opened; Problem() says why.
  bool Opened() const { return FHandle >= 0; }
  // True when this user may take the lock exclusive (the file is open for
  // writing).
  bool Writable() const { return FWritable; }
  const std::string& Problem() const { return FProblem; }
  const std::string& Path() const { return FPath; }

  // Takes the lock (or changes its kind), waiting while another process
  // holds it, for at most seconds, and while goOn (when given) says so.
  // False when not taken; the lock held before is then no longer held. A
  // wait that gives up names the holders the system lists.
  bool Lock(bool exclusive, double seconds, const std::function<bool()>& goOn = {});
  void Unlock();
  bool Held() const { return FHeld; }

private:
  std::string FFolder;
  std::string FPath;
  std::string FPendingPath;
  std::string FProblem;
  int FHandle = -1;
  int FPending = -1;
  bool FWritable = false;
  bool FPendingWritable = false;
  bool FHeld = false;
  bool FExclusive = false;
};

// The name of the lock file in each locked folder, and of its pending lock.
extern const char* const FolderLockFileName;
extern const char* const FolderPendingFileName;

// A folder's entry named name, opened read-only without following a link:
// a descriptor (-1 when it cannot be opened, errno set).
int OpenFolderEntry(const std::string& path, bool directory);
// True when another open description holds an flock on the descriptor (a
// live process uses what it names); false when none does. Only a shared
// lock is tried, so a descriptor open for reading is enough.
bool HeldByAnother(int handle);
// The name of the user with that id, or the id as text.
std::string UserName(unsigned uid);
// Who holds an flock on the file open as handle, as the system lists them
// (Linux: /proc/locks): "process 123 of alice", joined; empty when none is
// listed.
std::string LockHolders(int handle);
// Opens (making it when missing, with the mode and group of its folder) a
// file of a shared folder to lock: for writing where this user may, else for
// reading. Not following links, not blocking; only a regular file is kept.
// -1 with problem set when it cannot be opened.
int OpenSharedLockFile(const std::string& folder, const std::string& path, bool& writable,
                       std::string& problem);
