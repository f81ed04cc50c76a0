/* Loaded into a program (LD_PRELOAD) by the tests of a database engine that
   stops returning from its calls, as it does on a lock that a stopped process
   holds: once the file that QUORIN_TEST_STUCK_AFTER names exists, every
   prepare, execute and fetch of the client waits for ever (a signal's
   handler runs and the wait goes on; the file's name with ".waiting" is
   made as the wait begins), and every attach once the file that
   QUORIN_TEST_STUCK_ATTACH_AFTER names exists never returns to its caller
   (the client's own attach runs first, so the client has set itself up, its
   handler of SIGTERM included); before, each call is the client's own. With
   QUORIN_TEST_SLOW_ATTACH_MS set, every attach returns that many
   milliseconds late. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <ibase.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void WaitOnceArmedBy(const char* variable) {
  const char* armed = getenv(variable);
  if (!armed || access(armed, F_OK) != 0) return;
  /* The test sees the wait begin: the armed file's name with ".waiting". */
  char waiting[4096];
  if (snprintf(waiting, sizeof waiting, "%s.waiting", armed) < (int)sizeof waiting) {
    const int fd = open(waiting, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  for (;;)
    pause();
}

static void WaitOnceArmed(void) {
  WaitOnceArmedBy("QUORIN_TEST_STUCK_AFTER");
}

ISC_STATUS ISC_EXPORT isc_attach_database(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                                          isc_db_handle* database, short dpbLength, const ISC_SCHAR* dpb) {
  ISC_STATUS(*own)
  (ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short, const ISC_SCHAR*) =
      dlsym(RTLD_NEXT, "isc_attach_database");
  const ISC_STATUS result = own(status, nameLength, name, database, dpbLength, dpb);
  WaitOnceArmedBy("QUORIN_TEST_STUCK_ATTACH_AFTER");
  const char* slow = getenv("QUORIN_TEST_SLOW_ATTACH_MS");
  if (slow) {
    const long ms = atol(slow);
    struct timespec late = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&late, &late) != 0) {
    }
  }
  return result;
}

ISC_STATUS ISC_EXPORT isc_dsql_prepare(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short length,
                                       const ISC_SCHAR* text, unsigned short dialect, XSQLDA* output) {
  WaitOnceArmed();
  ISC_STATUS(*own)
  (ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const ISC_SCHAR*, unsigned short, XSQLDA*) =
      dlsym(RTLD_NEXT, "isc_dsql_prepare");
  return own(status, transaction, statement, length, text, dialect, output);
}

ISC_STATUS ISC_EXPORT isc_dsql_execute(ISC_STATUS* status, isc_tr_handle* transaction,
                                       isc_stmt_handle* statement, unsigned short dialect,
                                       const XSQLDA* input) {
  WaitOnceArmed();
  ISC_STATUS(*own)
  (ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const XSQLDA*) =
      dlsym(RTLD_NEXT, "isc_dsql_execute");
  return own(status, transaction, statement, dialect, input);
}

ISC_STATUS ISC_EXPORT isc_dsql_execute2(ISC_STATUS* status, isc_tr_handle* transaction,
                                        isc_stmt_handle* statement, unsigned short dialect,
                                        const XSQLDA* input, const XSQLDA* output) {
  WaitOnceArmed();
  ISC_STATUS(*own)
  (ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const XSQLDA*, const XSQLDA*) =
      dlsym(RTLD_NEXT, "isc_dsql_execute2");
  return own(status, transaction, statement, dialect, input, output);
}

ISC_STATUS ISC_EXPORT isc_dsql_execute_immediate(ISC_STATUS* status, isc_db_handle* database,
                                                 isc_tr_handle* transaction, unsigned short length,
                                                 const ISC_SCHAR* text, unsigned short dialect,
                                                 const XSQLDA* input) {
  WaitOnceArmed();
  ISC_STATUS(*own)
  (ISC_STATUS*, isc_db_handle*, isc_tr_handle*, unsigned short, const ISC_SCHAR*, unsigned short,
   const XSQLDA*) = dlsym(RTLD_NEXT, "isc_dsql_execute_immediate");
  return own(status, database, transaction, length, text, dialect, input);
}

ISC_STATUS ISC_EXPORT isc_dsql_fetch(ISC_STATUS* status, isc_stmt_handle* statement, unsigned short dialect,
                                     const XSQLDA* output) {
  WaitOnceArmed();
  ISC_STATUS(*own)
  (ISC_STATUS*, isc_stmt_handle*, unsigned short, const XSQLDA*) = dlsym(RTLD_NEXT, "isc_dsql_fetch");
  return own(status, statement, dialect, output);
}
