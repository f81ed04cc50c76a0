#pragma once
// The lock of a folder that several users (on several workstations) change
// at once: an flock on a hidden file in the folder, which every user of the
// folder can open read-only, so no write right to the file is needed. A
// change of several files takes it exclusive; a reader takes it shared, so
// it sees the whole state before or after a change. The file is opened
// without following links and without blocking, and used only when it is a
// regular file.

#include <functional>
#include <string>

class TFolderLock {
public:
  // The lock file of folder (".quorin-repository.lock"), made (readable by
  // all) when missing and the folder may be written. Nothing is locked yet.
  explicit TFolderLock(const std::string& folder);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // False when the lock file could not be opened; Problem() says why.
  bool Opened() const { return FHandle >= 0; }
  const std::string& Problem() const { return FProblem; }
  const std::string& Path() const { return FPath; }

  // Takes the lock (or changes its kind), waiting while another process
  // holds it, for at most seconds, and while goOn (when given) says so.
  // False when not taken; the lock held before is then no longer held.
  bool Lock(bool exclusive, double seconds, const std::function<bool()>& goOn = {});
  void Unlock();
  bool Held() const { return FHeld; }

private:
  std::string FPath;
  std::string FProblem;
  int FHandle = -1;
  bool FHeld = false;
};

// The name of the lock file in each locked folder.
extern const char* const FolderLockFileName;

// A folder's entry named name, opened read-only without following a link:
// a descriptor (-1 when it cannot be opened, errno set).
int OpenFolderEntry(const std::string& path, bool directory);
// True when another open description holds an flock on the descriptor (a
// live process uses what it names); false when none does.
bool HeldByAnother(int handle);
// The name of the user with that id, or the id as text.
std::string UserName(unsigned uid);
