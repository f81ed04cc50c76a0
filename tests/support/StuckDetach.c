/* Loaded into a program (LD_PRELOAD) by the tests of a database engine that
   never returns from detaching a database, as the embedded engine does on a
   program database file damaged by a kill: every call of the client's
   isc_detach_database waits for ever (a signal's handler runs and the wait
   goes on). */
#include <unistd.h>

long isc_detach_database(long* status, unsigned int* handle);

long isc_detach_database(long* status, unsigned int* handle) {
  (void)status;
  (void)handle;
  for (;;)
    pause();
}
