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
   milliseconds late.

   With QUORIN_TEST_INERT_ABORT set, the abort of a call through
   fb_cancel_operation (fb_cancel_abort) is not carried out, and says it was:
   the close under a call that the client library does not carry out.

   With QUORIN_TEST_SHUTDOWN_ASKED_FIRST set, a SIGINT or SIGTERM during such
   a wait first asks the program's confirmation of the client's shutdown, as
   the client's own shutdown thread does, and only then runs the handlers the
   client chains: the order the client's thread wins on a loaded machine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <ibase.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static FB_SHUTDOWN_CALLBACK ShutdownConfirmation = NULL;
static void* ShutdownConfirmationArgument = NULL;
static struct sigaction ClientsInt, ClientsTerm;

ISC_STATUS ISC_EXPORT fb_shutdown_callback(ISC_STATUS* status, FB_SHUTDOWN_CALLBACK callback, const int mask,
                                           void* argument) {
  ISC_STATUS(*own)(ISC_STATUS*, FB_SHUTDOWN_CALLBACK, const int, void*) = dlsym(RTLD_NEXT, "fb_shutdown_callback");
  if (mask & fb_shut_confirmation) {
    ShutdownConfirmation = callback;
    ShutdownConfirmationArgument = argument;
  }
  return own(status, callback, mask, argument);
}

static void ShutdownAskedFirst(int number, siginfo_t* info, void* context) {
  if (ShutdownConfirmation)
    (void)ShutdownConfirmation(fb_shutrsn_signal, fb_shut_confirmation, ShutdownConfirmationArgument);
  const struct sigaction* chained = number == SIGINT ? &ClientsInt : &ClientsTerm;
  if (chained->sa_flags & SA_SIGINFO)
    chained->sa_sigaction(number, info, context);
  else if (chained->sa_handler != SIG_DFL && chained->sa_handler != SIG_IGN)
    chained->sa_handler(number);
}

static void AskShutdownFirst(void) {
  static int installed = 0;
  if (installed || !getenv("QUORIN_TEST_SHUTDOWN_ASKED_FIRST")) return;
  installed = 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = ShutdownAskedFirst;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &ClientsInt);
  sigaction(SIGTERM, &action, &ClientsTerm);
}

static void WaitOnceArmedBy(const char* variable) {
  const char* armed = getenv(variable);
  if (!armed || access(armed, F_OK) != 0) return;
  AskShutdownFirst();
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

ISC_LONG fb_interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** vector) {
  typedef ISC_LONG (*TInterpret)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
  static TInterpret real = NULL;
  if (getenv("QUORIN_TEST_SILENT_ERRORS")) return 0;
  if (!real) real = (TInterpret)dlsym(RTLD_NEXT, "fb_interpret");
  return real ? real(buffer, size, vector) : 0;
}

ISC_STATUS ISC_EXPORT fb_cancel_operation(ISC_STATUS* status, isc_db_handle* database, ISC_USHORT option) {
  if (option == fb_cancel_abort && getenv("QUORIN_TEST_INERT_ABORT")) {
    status[0] = 1;
    status[1] = 0;
    status[2] = isc_arg_end;
    return 0;
  }
  ISC_STATUS(*own)(ISC_STATUS*, isc_db_handle*, ISC_USHORT) = dlsym(RTLD_NEXT, "fb_cancel_operation");
  return own(status, database, option);
}
