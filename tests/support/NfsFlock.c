/* Loaded into a program (LD_PRELOAD) by the tests of shared folders: it
   stands for a folder on NFS, where flock(2) takes an exclusive lock only on
   a descriptor open for writing (one open for reading alone gets EBADF, as
   flock(2) says of NFS). Other locks are taken as the system takes them;
   with QUORIN_NFS_NO_LOCKS set, none is (ENOLCK, as a share without its lock
   service answers). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  static int (*next)(int, int);
  if (!next) next = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  if (getenv("QUORIN_NFS_NO_LOCKS") && !(operation & LOCK_UN)) {
    errno = ENOLCK;
    return -1;
  }
  if ((operation & LOCK_EX) && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return next(fd, operation);
}
