#include "platform/db/ksFirebirdDriver.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "platform/db/ksCancelTarget.h"
#include "platform/db/ksDBDriverBase.h"
#include "platform/db/ksDBValues.h"
#include "platform/db/ksSchemaGuard.h"

namespace {

constexpr unsigned short Dialect = 3;
// ISC_DATE counts days from 17 Nov 1858; TDateTime from 30 Dec 1899.
constexpr int DateOffset = 15018;

constexpr short CharSetNone = 0;
constexpr short CharSetOctets = 1;

// The character set of a text column (its sub-type) or of a text blob (its
// scale): the low byte; the high byte is the collation.
short CharSetOf(short field) {
  return static_cast<short>(field & 0xFF);
}

// Whether the status vector's error codes include a duplicate key: a primary
// key or unique constraint violated, or a value already in a unique index.
bool HasDuplicateKey(const ISC_STATUS* status) {
  for (int i = 0; i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (kind == isc_arg_gds && (status[i + 1] == isc_unique_key_violation || status[i + 1] == isc_no_dup))
      return true;
    // A counted string takes two slots after its kind, every other argument one.
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

// Whether the status vector's error codes include one of codes.
bool HasCode(const std::vector<ISC_STATUS>& status, std::initializer_list<ISC_STATUS> codes) {
  for (std::size_t i = 0; i + 1 < status.size() && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (kind == isc_arg_gds && std::find(codes.begin(), codes.end(), status[i + 1]) != codes.end())
      return true;
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

[[noreturn]] void RaiseStatus(const ISC_STATUS* status) {
  std::string message;
  const ISC_STATUS* vector = status;
  char buffer[1024];
  while (fb_interpret(buffer, sizeof buffer, &vector)) {
    if (!message.empty()) message += "\r\n";
    message += buffer;
  }
  char sqlState[6] = {0};
  fb_sqlstate(sqlState, status);
  EDatabaseError error(message, isc_sqlcode(status), sqlState, HasDuplicateKey(status));
  // The engine names the place in the statement's text within its message.
  error.SetPosition(PositionInMessage(message));
  throw error;
}

void Check(const ISC_STATUS* status) {
  if (status[0] == 1 && status[1]) RaiseStatus(status);
}

// A handle of the client library that frees itself: a statement is dropped,
// an unfinished transaction rolled back, a blob cancelled, an attachment
// detached. The library zeroes a handle it has freed, so a handle committed
// or closed explicitly leaves nothing to free.
template <typename THandle, ISC_STATUS (*Free)(ISC_STATUS*, THandle*)> class TFbHandle {
public:
  TFbHandle() = default;
  ~TFbHandle() { Reset(); }
  TFbHandle(const TFbHandle&) = delete;
  TFbHandle& operator=(const TFbHandle&) = delete;
  TFbHandle(TFbHandle&& other) noexcept : FHandle(std::exchange(other.FHandle, 0)) {}
  TFbHandle& operator=(TFbHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      FHandle = std::exchange(other.FHandle, 0);
    }
    return *this;
  }

  THandle* Address() { return &FHandle; }
  explicit operator bool() const { return FHandle != 0; }
  void Reset() noexcept {
    if (!FHandle) return;
    ISC_STATUS_ARRAY status;
    Free(status, &FHandle);
    FHandle = 0;
  }
  // Lets go of a handle that the library no longer knows.
  void Forget() noexcept { FHandle = 0; }

private:
  THandle FHandle = 0;
};

ISC_STATUS DropStatement(ISC_STATUS* status, isc_stmt_handle* handle) {
  return isc_dsql_free_statement(status, handle, DSQL_drop);
}

using TFbStatementHandle = TFbHandle<isc_stmt_handle, DropStatement>;
using TFbTransactionHandle = TFbHandle<isc_tr_handle, isc_rollback_transaction>;
using TFbBlobHandle = TFbHandle<isc_blob_handle, isc_cancel_blob>;
using TFbAttachmentHandle = TFbHandle<isc_db_handle, isc_detach_database>;

using TSteadyClock = std::chrono::steady_clock;
// How long a disconnect waits for the engine's detach, and for the detach
// from a server that the process remembers as not answering.
constexpr std::chrono::milliseconds DetachLimit{20000};
constexpr std::chrono::milliseconds SilentDetachLimit{500};

// A test's hook on the watches' close (SetFirebirdCloseHook).
using TCloseHook = void (*)();
std::atomic<TCloseHook> CloseHook{nullptr};
// A test's switch: the watches' close reaches no engine call (SetFirebirdCloseInert).
std::atomic<bool> CloseInert{false};
// A call was left to its thread (the close under it did not end it).
std::atomic<bool> CallLeft{false};
std::atomic<unsigned> CallsLeft{0};
// How long a call closed under is still waited for before it is left.
constexpr std::chrono::seconds CallLeftAfter{5};
std::mutex CallLeftHandlerLock;
TFirebirdCallLeftHandler CallLeftHandler;
// This thread returned from a call that was left.
thread_local bool ThreadLeft = false;
// The process is to end (AbandonFirebirdWaits).
std::atomic<bool> ProcessEnding{false};
std::atomic<bool> DetachLeft{false};
std::atomic<bool> AttachLeft{false};
// When the detaches began to be cut short: the first seen after the process
// was told to end, or the first left to the engine; zero before.
std::atomic<TSteadyClock::rep> CutShortSince{0};
// How long the detaches still wait, together, from then.
constexpr std::chrono::milliseconds DetachGraceOnEnd{3000};

// An attachment on its way out: its open transaction is rolled back and it
// is detached on a thread of its own, which keeps the handles for as long as
// the engine keeps the call.
struct TDetach {
  TFbTransactionHandle Transaction;
  TFbAttachmentHandle DB;
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;

  void Run() noexcept {
    Transaction.Reset();
    DB.Reset();
    {
      std::lock_guard<std::mutex> guard(Lock);
      Done = true;
    }
    Finished.notify_all();
  }
};

// Detaches, waiting for the engine at most the detach limit, and a moment
// once the process is told to end (AbandonFirebirdWaits). An engine stuck
// on a damaged file never returns from the call: the attachment is then
// left to it, and the process must end without the engine's own shut-down
// (EndProcessIfFirebirdCallLeft).
// A server remembered as not answering is waited for a moment only (its
// link was closed: the detach returns at once unless the client keeps it).
void DetachWithin(TFbTransactionHandle transaction, TFbAttachmentHandle db,
                  bool serverSilent = false) noexcept {
  if (!transaction && !db) return;
  auto detach = std::make_shared<TDetach>();
  detach->Transaction = std::move(transaction);
  detach->DB = std::move(db);
  try {
    std::thread([detach] { detach->Run(); }).detach();
  } catch (const std::exception&) {
    detach->Run();
    return;
  }
  const TSteadyClock::time_point started = TSteadyClock::now();
  std::unique_lock<std::mutex> guard(detach->Lock);
  while (!detach->Done) {
    detach->Finished.wait_for(guard, std::chrono::milliseconds(50));
    if (detach->Done) break;
    const TSteadyClock::time_point now = TSteadyClock::now();
    const bool pastLimit = now - started >= (serverSilent ? SilentDetachLimit : DetachLimit);
    TSteadyClock::rep since = 0;
    if (ProcessEnding.load() || pastLimit)
      CutShortSince.compare_exchange_strong(since, now.time_since_epoch().count());
    since = CutShortSince.load();
    const bool pastGrace =
        since != 0 && now.time_since_epoch() - TSteadyClock::duration(since) >= DetachGraceOnEnd;
    if (!pastLimit && !pastGrace) continue;
    DetachLeft.store(true);
    guard.unlock();
    try {
      KestrinLog().Log(
          "The database engine did not return from detaching a database within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()) +
              " s: the attachment is left to it and the process ends without waiting",
          lmGeneral, llError);
    } catch (...) {
      // Nothing is raised from a disconnect.
    }
    return;
  }
}

// The parameter block of an attachment (and of a service) gives each value a
// length of one byte.
constexpr std::size_t MaxDPBValueLength = 255;
constexpr std::size_t MaxSPBValueLength = MaxDPBValueLength;

// Whether the failed call's status tells of a server that could not be
// reached or did not answer.
bool ServerUnreachable(ISC_STATUS code) {
  return code == isc_network_error || code == isc_net_connect_err || code == isc_net_connect_listen_err;
}

// An attach on a thread of its own, so that its caller can stop waiting:
// when the process is told to end, and for a server past the bound of its
// answer. The call is then left to the engine; should it return after all,
// the attachment it made is detached again on that thread.
struct TAttach {
  std::string Database;
  std::string DPB;
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  // The caller no longer waits.
  bool Left = false;
  isc_db_handle Handle = 0;
  // The engine's failure, its first error code apart.
  std::exception_ptr Failure;
  ISC_STATUS FailureCode = 0;
  std::vector<ISC_STATUS> FailureStatus;

  void Run() noexcept {
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    isc_attach_database(status, 0, Database.c_str(), &handle, static_cast<short>(DPB.size()), DPB.data());
    std::exception_ptr failure;
    const bool failed = status[0] == 1 && status[1];
    if (failed) {
      try {
        RaiseStatus(status);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    bool left = false;
    {
      std::lock_guard<std::mutex> guard(Lock);
      left = Left;
      if (!left) {
        Handle = handle;
        Failure = failure;
        FailureCode = failed ? status[1] : 0;
        if (failed) FailureStatus.assign(status, status + ISC_STATUS_LENGTH);
      }
      Done = true;
    }
    Finished.notify_all();
    if (left && handle) {
      ISC_STATUS_ARRAY ignored;
      isc_detach_database(ignored, &handle);
    }
  }
};

// How long a call to a server is waited for once its cancel was sent, and
// how long a ping (the look at the link before new work) is: past that the
// server is taken for one that does not answer.
constexpr std::chrono::seconds CancelAnswerLimit{5};
constexpr std::chrono::seconds PingAnswerLimit{10};
// How long a call to a server runs before the server is asked, on a channel
// of its own, whether it answers at all (and again as often while the call
// runs), and how long that answer is waited for (SetFirebirdCallProbe).
std::atomic<std::chrono::milliseconds::rep> CallProbeAfterMs{10000};
std::atomic<std::chrono::milliseconds::rep> CallProbeAnswerMs{10000};

// How long past its connect timeout the attach to a server is waited for
// before it is left to the client: the client's own timeout ends the wait
// for a server that never answers the connection; this ends one that
// answered it and then went silent.
constexpr std::chrono::seconds AttachGraceOverTimeout{5};
// How long an attach is still waited for once the process is told to end, as
// a detach is: an attach about to return (an embedded database's, within
// milliseconds) still returns, one the engine keeps is left.
std::atomic<std::chrono::milliseconds::rep> AttachGraceOnEndMs{3000};

// A look at whether a server answers at all while an attach to it takes
// long: an attach of its service manager with the attach's login, on a
// thread of its own that is left to the client when the server never
// answers. Any answer, a refusal included, counts; a network failure or
// silence does not.
struct TServerProbe {
  std::mutex Lock;
  bool Done = false;
  bool Answered = false;

  static std::shared_ptr<TServerProbe> Start(const std::string& server, const std::string& user,
                                             const std::string& password) {
    auto probe = std::make_shared<TServerProbe>();
    std::string spb = {static_cast<char>(isc_spb_version), static_cast<char>(isc_spb_current_version)};
    auto add = [&spb](char item, const std::string& value) {
      if (value.empty() || value.size() > MaxSPBValueLength) return;
      spb += item;
      spb += static_cast<char>(value.size());
      spb += value;
    };
    add(isc_spb_user_name, user);
    add(isc_spb_password, password);
    const std::string name = server + ":service_mgr";
    try {
      std::thread([probe, name, spb] {
        ISC_STATUS_ARRAY status;
        isc_svc_handle handle = 0;
        isc_service_attach(status, 0, name.c_str(), &handle, static_cast<unsigned short>(spb.size()),
                           spb.data());
        const bool failed = status[0] == 1 && status[1];
        const bool answered = !failed || !(ServerUnreachable(status[1]) || status[1] == isc_net_read_err ||
                                           status[1] == isc_net_write_err);
        if (handle) {
          ISC_STATUS_ARRAY ignored;
          isc_service_detach(ignored, &handle);
        }
        std::lock_guard<std::mutex> guard(probe->Lock);
        probe->Answered = answered;
        probe->Done = true;
      }).detach();
    } catch (const std::exception&) {
      // No look: the server is told as not answering.
    }
    return probe;
  }

  bool AnsweredNow() {
    std::lock_guard<std::mutex> guard(Lock);
    return Done && Answered;
  }
  // Whether the look has ended; answered tells whether the server answered.
  bool Finished(bool& answered) {
    std::lock_guard<std::mutex> guard(Lock);
    answered = Answered;
    return Done;
  }
};

// The servers that did not answer, as the process remembers them: a call
// to one fails at once, as not answering, until a look at it (a
// TServerProbe) answers, so that the bound of one call holds for the whole
// tool rather than for each of the calls after it. A look is taken at most
// every LookEvery, by the call that finds one due, which waits LookWait at
// most for its answer; a look that has not answered goes on, and its answer
// once the server is heard again lets the next call through.
constexpr std::chrono::seconds LookEvery{3};
constexpr std::chrono::seconds LookWait{1};
// A look unanswered this long is left to the client and another one begun.
constexpr std::chrono::seconds LookLeftAfter{60};

struct TSilentServer {
  // When it was found not answering.
  TSteadyClock::time_point Since;
  // The look under way (or ended) and when it began.
  std::shared_ptr<TServerProbe> Probe;
  TSteadyClock::time_point ProbeStarted;
  // When a call last waited for a look.
  TSteadyClock::time_point LastLook;
};

std::mutex SilentLock;
std::map<std::string, TSilentServer> SilentServers;
// How many are remembered: calls read it without the lock.
std::atomic<std::size_t> SilentCount{0};

std::string SilentKey(const std::string& server) {
  return LowerCase(server);
}

// The server did not answer; probe, when given, is a look at it still
// waiting for its answer.
void RememberSilent(const std::string& server, std::shared_ptr<TServerProbe> probe = {},
                    TSteadyClock::time_point probeStarted = {}) {
  if (server.empty()) return;
  try {
    std::lock_guard<std::mutex> guard(SilentLock);
    auto [found, added] = SilentServers.try_emplace(SilentKey(server));
    if (added) found->second.Since = TSteadyClock::now();
    if (probe && !found->second.Probe) {
      found->second.Probe = std::move(probe);
      found->second.ProbeStarted = probeStarted;
    }
    SilentCount.store(SilentServers.size());
  } catch (const std::exception&) {
    // Not remembered: the next call waits its own bound.
  }
}

// Whether the server is remembered as not answering: a look at it that has
// answered since ends that.
bool SilentRemembered(const std::string& server) {
  if (SilentCount.load(std::memory_order_relaxed) == 0 || server.empty()) return false;
  std::lock_guard<std::mutex> guard(SilentLock);
  const auto found = SilentServers.find(SilentKey(server));
  if (found == SilentServers.end()) return false;
  if (!found->second.Probe || !found->second.Probe->AnsweredNow()) return true;
  SilentServers.erase(found);
  SilentCount.store(SilentServers.size());
  return false;
}

// Whether a call to the server may go on: true unless the server is
// remembered as not answering and no look at it has answered since;
// otherwise detail tells for how long it has not answered.
bool ServerMayAnswer(const std::string& server, const std::string& user, const std::string& password,
                     std::string& detail) {
  if (SilentCount.load(std::memory_order_relaxed) == 0 || server.empty()) return true;
  const std::string key = SilentKey(server);
  std::unique_lock<std::mutex> guard(SilentLock);
  auto found = SilentServers.find(key);
  if (found == SilentServers.end()) return true;
  const auto forget = [&] {
    SilentServers.erase(key);
    SilentCount.store(SilentServers.size());
  };
  const auto untold = [&](TSteadyClock::time_point now) {
    detail =
        "no answer from it for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - found->second.Since).count()) +
        " s";
    return false;
  };
  TSilentServer& silent = found->second;
  TSteadyClock::time_point now = TSteadyClock::now();
  if (silent.Probe && silent.Probe->AnsweredNow()) {
    forget();
    return true;
  }
  if (silent.LastLook != TSteadyClock::time_point{} && now - silent.LastLook < LookEvery) return untold(now);
  silent.LastLook = now;
  bool answered = false;
  if (silent.Probe && (silent.Probe->Finished(answered) || now - silent.ProbeStarted >= LookLeftAfter))
    silent.Probe.reset();
  if (!silent.Probe) {
    silent.Probe = TServerProbe::Start(server, user, password);
    silent.ProbeStarted = now;
  }
  const std::shared_ptr<TServerProbe> probe = silent.Probe;
  guard.unlock();
  const TSteadyClock::time_point end = now + LookWait;
  bool finished = probe->Finished(answered);
  while (!finished && TSteadyClock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = probe->Finished(answered);
  }
  // A look still waiting is left to the client, which the process's end
  // then does not wait for.
  if (!finished) AttachLeft.store(true);
  guard.lock();
  found = SilentServers.find(key);
  if (found == SilentServers.end()) return true;
  if (finished && answered) {
    forget();
    return true;
  }
  return untold(TSteadyClock::now());
}

// Attaches to the database, raising the engine's error; for a server
// (server not empty) at most the connect timeout and its grace are waited.
// Once the process is told to end the attach is waited for no more. A
// server that cannot be reached, or does not answer in time, is named in
// the error as not answering; one that answers, but has not opened the
// database in that time, as slow.
TFbAttachmentHandle AttachWithin(const std::string& database, const std::string& dpb,
                                 const std::string& server, int connectTimeout, const std::string& user,
                                 const std::string& password) {
  auto attach = std::make_shared<TAttach>();
  attach->Database = database;
  attach->DPB = dpb;
  const TSteadyClock::time_point started = TSteadyClock::now();
  try {
    std::thread([attach] { attach->Run(); }).detach();
  } catch (const std::exception&) {
    attach->Run();
  }
  const TSteadyClock::duration limit =
      server.empty() || connectTimeout <= 0
          ? TSteadyClock::duration::zero()
          : std::chrono::duration_cast<TSteadyClock::duration>(std::chrono::seconds(connectTimeout) +
                                                               AttachGraceOverTimeout);
  const std::string noAnswer = "The Firebird server " + server + " does not answer";
  // When this attach first saw the process told to end.
  TSteadyClock::time_point endingSeen{};
  // Started once the connect timeout has passed, and answered (or not) by the limit.
  std::shared_ptr<TServerProbe> probe;
  std::unique_lock<std::mutex> guard(attach->Lock);
  while (!attach->Done) {
    attach->Finished.wait_for(guard, std::chrono::milliseconds(50));
    if (attach->Done) break;
    const TSteadyClock::time_point now = TSteadyClock::now();
    if (!probe && limit != TSteadyClock::duration::zero() &&
        now - started >= std::chrono::seconds(connectTimeout))
      probe = TServerProbe::Start(server, user, password);
    const bool ending = ProcessEnding.load();
    if (ending && endingSeen == TSteadyClock::time_point{}) endingSeen = now;
    const bool pastEndingGrace =
        ending && now - endingSeen >= std::chrono::milliseconds(AttachGraceOnEndMs.load());
    const bool pastLimit = limit != TSteadyClock::duration::zero() && now - started >= limit;
    if (!pastEndingGrace && !pastLimit) continue;
    attach->Left = true;
    AttachLeft.store(true);
    guard.unlock();
    const std::string waited =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()) + " s";
    try {
      KestrinLog().Log("The database engine did not return from attaching " + database + " within " + waited +
                           ": the attach is left to it" +
                           (pastEndingGrace ? " as the process ends"
                                            : ", and the process will end without waiting for it"),
                       lmGeneral, llError);
    } catch (...) {
      // The failure below tells the caller.
    }
    if (pastEndingGrace)
      throw EDatabaseError("The attach of " + database + " was stopped: the process is ending");
    if (probe && probe->AnsweredNow())
      throw EDatabaseError("The Firebird server " + server +
                           " answers, but has not opened the database within " + waited +
                           ": it may be busy (recovering the database, or under a heavy load); try "
                           "again later");
    RememberSilent(server, probe, started + std::chrono::seconds(connectTimeout));
    throw EDatabaseError(noAnswer + ": no answer to the attach within " + waited, 0, "08006");
  }
  if (attach->Failure) {
    if (server.empty()) std::rethrow_exception(attach->Failure);
    const bool timedOut =
        connectTimeout > 0 && TSteadyClock::now() - started >= std::chrono::seconds(connectTimeout);
    try {
      std::rethrow_exception(attach->Failure);
    } catch (const EDatabaseError& e) {
      if (ServerUnreachable(attach->FailureCode)) {
        // What the network said, where it said it at once: no such host,
        // or nothing listening at the address.
        if (!timedOut && HasCode(attach->FailureStatus, {isc_net_lookup_err, isc_host_unknown}))
          throw EDatabaseError("The Firebird server " + server + " is not known\r\n" + e.what(), e);
        if (!timedOut && HasCode(attach->FailureStatus, {isc_net_connect_err}))
          throw EDatabaseError("The Firebird server " + server + " refused the connection\r\n" + e.what(), e);
        if (timedOut) RememberSilent(server);
        throw EDatabaseError(noAnswer + "\r\n" + e.what(), e);
      }
      if (timedOut && attach->FailureCode == isc_connect_reject) {
        RememberSilent(server);
        throw EDatabaseError(
            noAnswer + ": no answer within " + std::to_string(connectTimeout) + " s\r\n" + e.what(), e);
      }
      throw;
    }
  }
  TFbAttachmentHandle db;
  *db.Address() = attach->Handle;
  return db;
}

// iconv name of a Firebird character set name.
std::string CodePageOf(const std::string& charSet, const std::string& legacy) {
  std::string name = UpperCase(Trim(charSet));
  if (name.empty() || name == "NONE") return legacy;
  if (StartsText("WIN", name)) return "WINDOWS-" + name.substr(3);
  if (StartsText("ISO8859_", name)) return "ISO-8859-" + name.substr(8);
  if (StartsText("DOS", name)) return "CP" + name.substr(3);
  return name;
}

bool IsUTF8(const std::string& charSet) {
  std::string name = UpperCase(Trim(charSet));
  return name.empty() || name == "UTF8" || name == "UNICODE_FSS";
}

TDateTime DateFromISC(ISC_DATE date) {
  return TDateTime(static_cast<double>(date - DateOffset));
}

TDateTime TimeFromISC(ISC_TIME time) {
  // Kept to whole milliseconds, as TDateTime values are compared in ms.
  return TDateTime(std::round(time / (ISC_TIME_SECONDS_PRECISION / 1000.0)) / MSecsPerDay);
}

ISC_DATE DateToISC(TDateTime value) {
  CheckCalendarDateTime(value);
  return static_cast<ISC_DATE>(std::trunc(value.Val)) + DateOffset;
}

ISC_TIME TimeToISC(TDateTime value) {
  CheckCalendarDateTime(value);
  double fraction = std::fabs(value.Val - std::trunc(value.Val));
  return static_cast<ISC_TIME>(std::llround(fraction * MSecsPerDay) * (ISC_TIME_SECONDS_PRECISION / 1000));
}

int64_t PowerOf10(int exponent) {
  int64_t result = 1;
  while (exponent-- > 0)
    result *= 10;
  return result;
}

// Scaled integer of a decimal column as a Variant: currency while it fits
// four places, a float beyond.
Variant ScaledValue(int64_t value, int scale) {
  if (scale == 0) return Variant(static_cast<long long>(value));
  int places = -scale;
  if (places <= 4) return Variant(Currency::FromScaled(value * PowerOf10(4 - places)));
  return Variant(static_cast<double>(value) / static_cast<double>(PowerOf10(places)));
}

int64_t ToScaled(const Variant& value, int scale) {
  int places = -scale;
  if (value.Kind() == TVarKind::Integer) return value.AsInteger() * PowerOf10(places);
  if (value.Kind() == TVarKind::Currency && places <= 4) {
    int64_t divisor = PowerOf10(4 - places);
    int64_t scaled = value.AsCurrency().Scaled;
    int64_t quotient = scaled / divisor, remainder = scaled % divisor;
    if (2 * std::llabs(remainder) >= divisor) quotient += scaled < 0 ? -1 : 1;
    return quotient;
  }
  return std::llround(value.AsFloat() * static_cast<double>(PowerOf10(places)));
}

// The XSQLDA with its own buffers for every variable.
class TSqlda {
public:
  explicit TSqlda(int count) { Resize(count); }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(FStorage.data()); }
  int Count() { return Get()->sqld; }
  XSQLVAR& Var(int i) { return Get()->sqlvar[i]; }

  void Resize(int count) {
    if (count < 1) count = 1;
    std::size_t bytes = XSQLDA_LENGTH(count);
    FStorage.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = static_cast<ISC_SHORT>(count);
  }

  void AllocateBuffers() {
    std::size_t total = 0;
    std::vector<std::size_t> offsets;
    for (int i = 0; i < Count(); ++i) {
      XSQLVAR& var = Var(i);
      std::size_t size = var.sqllen + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
      offsets.push_back(total);
      total += (size + 7) & ~std::size_t(7);
    }
    FData.assign(total + 8, 0);
    FNulls.assign(Count(), 0);
    for (int i = 0; i < Count(); ++i) {
      Var(i).sqldata = FData.data() + offsets[i];
      Var(i).sqlind = &FNulls[i];
    }
  }

private:
  std::vector<std::max_align_t> FStorage;
  std::vector<char> FData;
  std::vector<short> FNulls;
};

class TFirebirdConnection;

class TFirebirdStatement : public TDBStatementBase {
public:
  TFirebirdStatement(TFirebirdConnection& connection, const std::string& sql, bool paramCheck);
  ~TFirebirdStatement() override { Release(); }
  std::string GetPlan() override;

protected:
  int64_t DoExecute() override;
  void DoOpen() override;
  bool DoFetch() override;
  void DoClose() noexcept override;
  void DoRelease() noexcept override;

private:
  void DescribeColumns();
  void BindParams(isc_tr_handle* transaction);
  void BindParam(isc_tr_handle* transaction, XSQLVAR& var, const Variant& value);
  Variant ReadColumn(int index);
  // ReadColumn into the row's value: texts that need no conversion refill
  // the column's own block.
  void ReadColumnInto(int index);
  std::string ReadBlob(ISC_QUAD& id);
  std::string DecodeText(std::string_view bytes, short charSet) const;
  std::string EncodeText(const std::string& text, short charSet) const;
  int64_t RowsAffected();

  TFirebirdConnection& FFbConnection;
  TFbStatementHandle FStatement;
  TSqlda FOutput{1};
  TSqlda FInput{1};
  int FStatementType = 0;
  // The transaction of a result opened outside an explicit transaction.
  TFbTransactionHandle FOwnTransaction;
  isc_tr_handle* FReadTransaction = nullptr;
  bool FProcedureRowPending = false;
};

class TFirebirdConnection : public TDBConnectionBase {
public:
  TFirebirdConnection() { WatchEveryCall(); }
  ~TFirebirdConnection() override {
    Disconnect();
    StopWatch();
  }
  TDBEngine Engine() const override { return TDBEngine::Firebird; }

  void Disconnect() override {
    // The link to a server remembered as not answering is closed first, so
    // that freeing what it held waits for nothing.
    if (Connected() && FServer && !FLeft.load() && SilentRemembered(FServerName)) CloseLink();
    TDBConnectionBase::Disconnect();
  }

  // A call to a server that the process remembers as not answering fails at
  // once, unless a look at it answers: the link is closed (nothing it held
  // is waited for) and told lost as not answering.
  void CheckServerAnswers() {
    if (!FServer) return;
    if (FLeft.load(std::memory_order_relaxed))
      throw EDatabaseError("The Firebird server " + FServerName +
                               " does not answer: a call to it was left unanswered, and its connection is "
                               "not used again",
                           0, "08006");
    if (SilentCount.load(std::memory_order_relaxed) == 0) return;
    std::string detail;
    if (ServerMayAnswer(FServerName, Params().UserName, Params().Password, detail)) return;
    CloseLink();
    throw EDatabaseError("The server was found not answering before this call: " + detail, 0, "08006");
  }

  isc_db_handle* Handle() { return FDB.Address(); }
  // The explicit transaction, or null when none is active.
  isc_tr_handle* ActiveTransaction() { return InTransaction() ? FTransaction.Address() : nullptr; }
  void StartTransactionHandle(isc_tr_handle* transaction, bool readOnly = false) {
    // Read committed, reading the last committed version; failing at once on
    // a lock conflict, or after waiting the lock timeout when one is set.
    std::string tpb = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                       isc_tpb_read_committed, isc_tpb_rec_version};
    if (FLockTimeout > 0) {
      tpb += static_cast<char>(isc_tpb_wait);
      tpb += static_cast<char>(isc_tpb_lock_timeout);
      tpb += static_cast<char>(4);
      for (int shift = 0; shift < 32; shift += 8)
        tpb += static_cast<char>((FLockTimeout >> shift) & 0xFF);
    } else {
      tpb += static_cast<char>(isc_tpb_nowait);
    }
    CheckServerAnswers();
    ISC_STATUS_ARRAY status;
    const TInFlight call(*this);
    isc_start_transaction(status, transaction, 1, FDB.Address(), static_cast<unsigned short>(tpb.size()),
                          tpb.data());
    Check(status);
  }
  const TCodePageConverter& Legacy() const { return *FLegacy; }
  const TCodePageConverter* ConnectionCodePage() const { return FConnectionCodePage.get(); }

  TFieldDefs DescribeTable(const std::string& tableName) override {
    CheckConnected();
    TFirebirdStatement statement(*this, "select * from " + tableName, false);
    return statement.GetFieldDefs();
  }

  std::vector<std::string> GetTableNames() override {
    return Names("select trim(rdb$relation_name) from rdb$relations where rdb$view_blr is null and "
                 "coalesce(rdb$system_flag, 0) = 0 order by 1");
  }
  std::vector<std::string> GetViewNames() override {
    return Names("select trim(rdb$relation_name) from rdb$relations where rdb$view_blr is not null and "
                 "coalesce(rdb$system_flag, 0) = 0 order by 1");
  }
  std::vector<std::string> GetProcedureNames() override {
    return Names("select trim(rdb$procedure_name) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0 "
                 "order by 1");
  }

  std::vector<TProcedureParam> GetProcedureParams(const std::string& procedureName) override {
    std::vector<TProcedureParam> result;
    auto statement = Prepare("select trim(p.rdb$parameter_name), p.rdb$parameter_type, f.rdb$field_type, "
                             "trim(t.rdb$type_name), f.rdb$field_length "
                             "from rdb$procedure_parameters p, rdb$fields f, rdb$types t "
                             "where p.rdb$field_source = f.rdb$field_name and p.rdb$procedure_name = :name "
                             "and f.rdb$field_type = t.rdb$type and t.rdb$field_name = 'RDB$FIELD_TYPE' "
                             "order by p.rdb$parameter_type, p.rdb$parameter_number");
    statement->SetParam("name", procedureName);
    for (statement->Open(); !statement->Eof(); statement->Next()) {
      TProcedureParam param;
      param.Name = VarToStr(statement->FieldValue(0));
      param.Output = statement->FieldValue(1).AsInteger() != 0;
      param.TypeName = VarToStr(statement->FieldValue(3));
      int64_t fieldType = statement->FieldValue(2).AsInteger();
      if (fieldType == 14 || fieldType == 37 || fieldType == 40)
        param.TypeName += " (" + IntToStr(statement->FieldValue(4).AsInteger()) + ")";
      result.push_back(std::move(param));
    }
    return result;
  }

  bool GetProcedureSource(const std::string& procedureName, std::string& source) override {
    return Source("select rdb$procedure_source from rdb$procedures where rdb$procedure_name = :name",
                  procedureName, source);
  }
  bool GetViewSource(const std::string& viewName, std::string& source) override {
    return Source("select rdb$view_source from rdb$relations where rdb$relation_name = :name and "
                  "rdb$view_blr is not null",
                  viewName, source);
  }

  std::vector<TIndexDef> GetIndexes(const std::string& tableName) override {
    std::vector<TIndexDef> result;
    auto statement =
        Prepare("select trim(i.rdb$index_name), coalesce(i.rdb$unique_flag, 0), "
                "(select count(*) from rdb$relation_constraints c where c.rdb$index_name = "
                "i.rdb$index_name and c.rdb$constraint_type = 'PRIMARY KEY'), trim(s.rdb$field_name) "
                "from rdb$indices i join rdb$index_segments s on s.rdb$index_name = i.rdb$index_name "
                "where i.rdb$relation_name = :name order by 1, s.rdb$field_position");
    statement->SetParam("name", tableName);
    for (statement->Open(); !statement->Eof(); statement->Next()) {
      std::string name = VarToStr(statement->FieldValue(0));
      if (result.empty() || result.back().Name != name) {
        TIndexDef index;
        index.Name = name;
        index.Unique = statement->FieldValue(1).AsInteger() != 0;
        index.Primary = statement->FieldValue(2).AsInteger() != 0;
        result.push_back(std::move(index));
      }
      result.back().Fields.push_back(VarToStr(statement->FieldValue(3)));
    }
    return result;
  }

  TDatabaseInfo GetDatabaseInfo() override;

  std::string ServerText() const override {
    std::string server, path;
    if (!SplitFirebirdServerAddress(Params().Database, server, path)) return {};
    return "Firebird server " + server + ", database " + path;
  }

  void SetLockTimeout(int seconds) override { FLockTimeout = seconds; }

  void Cancel() override {
    // A dead connection's handles are left to the call stuck on them.
    if (FLeft.load()) return;
    // A server that has not answered the cancel of a call within its bound
    // (stopped, or cut off) never will: the connection is closed under the
    // call, which then returns. Not once the process is ending: its own
    // bound ends it.
    uint64_t closing = 0;
    if (FServer && !ProcessEnding.load()) {
      const TSteadyClock::time_point now = TSteadyClock::now();
      std::lock_guard<std::mutex> guard(FCallLock);
      if (FCall != 0 && FCancelledCall != FCall) {
        FCancelledCall = FCall;
        FCancelledAt = now;
      } else if (FCall != 0 && now - FCancelledAt >= CancelAnswerLimit) {
        closing = FCall;
      }
    }
    if (closing != 0 && CloseUnanswered(closing)) return;
    FCancelTarget.Cancel([](isc_db_handle db) {
      ISC_STATUS_ARRAY status;
      fb_cancel_operation(status, &db, fb_cancel_raise);
    });
  }

  void CallStarts() noexcept override {
    // A call made inside another (a statement's own transaction) belongs to it.
    if (FCallDepth++ != 0 || !FServer) return;
    {
      std::lock_guard<std::mutex> guard(FCallLock);
      FCall = ++FCallsMade;
      FCallSince = TSteadyClock::now();
      FCallThread = std::this_thread::get_id();
    }
    if (!FWatch.joinable() && !FLeft.load()) StartWatch();
  }
  void CallEnds() noexcept override {
    if (FCallDepth == 0 || --FCallDepth != 0 || !FServer) return;
    std::lock_guard<std::mutex> guard(FCallLock);
    FCall = 0;
    // The thread whose call was left is back: its work is no longer wanted.
    if (FLeft.load() && FLeftThread == std::this_thread::get_id()) ThreadLeft = true;
  }

  bool Left() const { return FLeft.load(); }

  std::string TakeSilenceText() override {
    if (!FNoAnswer.exchange(false)) return {};
    return "The Firebird server " + FServerName + " does not answer";
  }

  void ClearCancel() override {
    // Disabling the cancels drops the one pending; enabling takes them again.
    FCancelTarget.Cancel([](isc_db_handle db) {
      ISC_STATUS_ARRAY status;
      fb_cancel_operation(status, &db, fb_cancel_disable);
      fb_cancel_operation(status, &db, fb_cancel_enable);
    });
  }

protected:
  void DoConnect() override {
    // A dead connection is never made again: its owner makes a new one.
    if (FLeft.load())
      throw EDatabaseError("The Firebird server " + FServerName +
                               " does not answer: a call to it was left unanswered, and its connection is "
                               "not used again",
                           0, "08006");
    const TDBConnectParams& params = Params();
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto add = [&dpb](char item, const char* what, const std::string& value) {
      if (value.size() > MaxDPBValueLength)
        throw EDatabaseError(std::string("The ") + what + " is longer than the " +
                             IntToStr(MaxDPBValueLength) + " bytes a Firebird connection takes");
      dpb += item;
      dpb += static_cast<char>(value.size());
      dpb += value;
    };
    if (!params.UserName.empty()) add(isc_dpb_user_name, "user name", params.UserName);
    if (!params.Password.empty()) add(isc_dpb_password, "password", params.Password);
    std::string charSet = Trim(params.CharSet).empty() ? "UTF8" : Trim(params.CharSet);
    add(isc_dpb_lc_ctype, "character set name", charSet);
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(4);
    dpb.append("\x03\x00\x00\x00", 4);
    FLegacy = std::make_unique<TCodePageConverter>(params.LegacyCodePage);
    FConnectionCodePage.reset();
    if (!IsUTF8(charSet))
      FConnectionCodePage = std::make_unique<TCodePageConverter>(CodePageOf(charSet, params.LegacyCodePage));
    std::string server, path;
    if (SplitFirebirdServerAddress(params.Database, server, path) && params.ServerConnectTimeout > 0) {
      // The client ends the wait for a server that does not answer.
      dpb += static_cast<char>(isc_dpb_connect_timeout);
      dpb += static_cast<char>(4);
      const int32_t seconds = params.ServerConnectTimeout;
      for (int shift = 0; shift < 32; shift += 8)
        dpb += static_cast<char>((seconds >> shift) & 0xFF);
    }
    FServer = !server.empty();
    FServerName = server;
    FNoAnswer.store(false);
    std::string detail;
    if (FServer && !ServerMayAnswer(server, params.UserName, params.Password, detail))
      throw EDatabaseError("The Firebird server " + server + " does not answer: " + detail, 0, "08006");
    FDB = AttachWithin(params.Database, dpb, server, params.ServerConnectTimeout, params.UserName,
                       params.Password);
    FCancelTarget.Set(*FDB.Address());
  }

  void DoDisconnect() noexcept override {
    if (FLeft.load()) {
      // The left call may still use the handles: they are never freed, and
      // nothing is waited for (the watch ended as it left the call).
      StopWatch();
      FTransaction.Forget();
      FDB.Forget();
      return;
    }
    // No call is in flight: the watch ends, and with it any close it began.
    StopWatch();
    // A cancel under way returns before the attachment is detached.
    FCancelTarget.Set(0);
    DetachWithin(std::move(FTransaction), std::move(FDB), FServer && SilentRemembered(FServerName));
  }

  void DoStartTransaction() override { StartTransactionHandle(FTransaction.Address()); }
  void DoStartReadOnlyTransaction() override { StartTransactionHandle(FTransaction.Address(), true); }

  void DoPing() override {
    ISC_STATUS_ARRAY status;
    if (!FServer) {
      fb_ping(status, FDB.Address());
      Check(status);
      return;
    }
    CheckServerAnswers();
    // A server that does not answer the ping within its bound is taken
    // for gone: the connection is closed under the ping, which returns. The
    // close applies to this ping only: one that has returned is no longer
    // the call in flight.
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    uint64_t ping = 0;
    std::thread watch;
    {
      const TInFlight call(*this);
      {
        std::lock_guard<std::mutex> guard(FCallLock);
        ping = FCall;
      }
      watch = std::thread([&, ping] {
        std::unique_lock<std::mutex> guard(lock);
        if (answered.wait_for(guard, PingAnswerLimit, [&] { return done; })) return;
        guard.unlock();
        if (const TCloseHook hook = CloseHook.load()) hook();
        if (CloseUnanswered(ping)) RememberSilent(FServerName);
      });
      fb_ping(status, FDB.Address());
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    answered.notify_all();
    watch.join();
    Check(status);
  }

  bool IsLinkFailure(const EDatabaseError& error) const override {
    return FNoAnswer.load() || TDBConnectionBase::IsLinkFailure(error);
  }

  void DoCommit(bool retaining) override {
    CheckServerAnswers();
    ISC_STATUS_ARRAY status;
    const TInFlight call(*this);
    if (retaining)
      isc_commit_retaining(status, FTransaction.Address());
    else
      isc_commit_transaction(status, FTransaction.Address());
    Check(status);
  }

  void DoRollback() override {
    CheckServerAnswers();
    ISC_STATUS_ARRAY status;
    const TInFlight call(*this);
    isc_rollback_transaction(status, FTransaction.Address());
    if (status[0] == 1 && status[1]) {
      // The handle is unusable whatever happened; forget it.
      FTransaction.Forget();
      RaiseStatus(status);
    }
  }

  int64_t DoExecSQL(const std::string& sql) override {
    CheckServerAnswers();
    TFirebirdStatement statement(*this, sql, false);
    return statement.Execute();
  }

  std::unique_ptr<TDBStatementBase> DoPrepare(const std::string& sql, bool paramCheck) override {
    CheckServerAnswers();
    return std::make_unique<TFirebirdStatement>(*this, sql, paramCheck);
  }

private:
  // An engine call that RunCall does not wrap (a transaction's start or
  // end), in flight for the watch while it lives.
  struct TInFlight {
    explicit TInFlight(TFirebirdConnection& connection) : Connection(connection) { Connection.CallStarts(); }
    ~TInFlight() { Connection.CallEnds(); }
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;
    TFirebirdConnection& Connection;
  };

  // Closes the connection to the server under the call waiting for it,
  // when that call (its number) is still in flight: the call returns
  // failing, and the link is told lost as not answering. A call that has
  // returned, and the next one, are left alone. Whether it closed.
  bool CloseUnanswered(uint64_t call) {
    std::lock_guard<std::mutex> guard(FCallLock);
    if (call == 0 || FCall != call) return false;
    CloseLink();
    return true;
  }
  // Closes the connection to the server: every call on it, under way or to
  // come, fails at once, and it is told lost as not answering.
  void CloseLink() {
    FNoAnswer.store(true);
    if (CloseInert.load()) return;
    FCancelTarget.Cancel([](isc_db_handle db) {
      ISC_STATUS_ARRAY status;
      fb_cancel_operation(status, &db, fb_cancel_abort);
    });
  }

  // On the watch's thread: the call (its number), closed under and still in
  // flight, is left to its thread, and the connection is dead for good.
  // Whether it was left (false when it returned meanwhile).
  bool LeaveCall(uint64_t call, const std::string& server) {
    std::thread::id thread;
    {
      std::lock_guard<std::mutex> guard(FCallLock);
      if (call == 0 || FCall != call) return false;
      FLeft.store(true);
      thread = FCallThread;
      FLeftThread = thread;
    }
    CallLeft.store(true);
    ++CallsLeft;
    const std::string message = "The Firebird server " + server +
                                " does not answer: a call to it did not end within " +
                                std::to_string(CallLeftAfter.count()) +
                                " s of its connection being closed under it, and is left to its thread";
    try {
      KestrinLog().Log(message + "; the connection is not used again, and the process ends without waiting "
                                 "for the call",
                       lmGeneral, llError);
    } catch (...) {
      // The handler tells the work.
    }
    TFirebirdCallLeftHandler handler;
    {
      std::lock_guard<std::mutex> guard(CallLeftHandlerLock);
      handler = CallLeftHandler;
    }
    if (handler) {
      try {
        handler(thread, message);
      } catch (...) {
        // Nothing is raised on the watch's thread.
      }
    }
    return true;
  }

  // The watch over the calls to a server: one thread per connection, from
  // its first call until it disconnects. Without a watch (no thread could be
  // made) calls are waited for as before.
  void StartWatch() noexcept {
    try {
      std::string server, path;
      SplitFirebirdServerAddress(Params().Database, server, path);
      {
        std::lock_guard<std::mutex> guard(FWatchLock);
        FWatchStopping = false;
      }
      FWatch = std::thread([this, server, user = Params().UserName, password = Params().Password] {
        WatchCalls(server, user, password);
      });
    } catch (const std::exception&) {
      // The calls go unwatched.
    }
  }

  void StopWatch() noexcept {
    if (!FWatch.joinable()) return;
    {
      std::lock_guard<std::mutex> guard(FWatchLock);
      FWatchStopping = true;
    }
    FWatchWake.notify_all();
    try {
      FWatch.join();
    } catch (const std::exception&) {
      FWatch.detach();
    }
  }

  // On the watch's thread. A call in flight for the probe interval may be a
  // long statement of a busy server, or one a silent server (stopped, its
  // machine down, the network cut) never answers: the server is asked on a
  // channel of its own (TServerProbe) whether it answers at all, and again
  // each interval while the call runs. A server that gives no answer within
  // the bound has the connection closed under the call, which then fails
  // saying that the server does not answer; a busy one's call goes on.
  void WatchCalls(const std::string& server, const std::string& user, const std::string& password) {
    std::shared_ptr<TServerProbe> probe;
    // The call watched (its number; 0: none), and what was seen of it.
    uint64_t watched = 0;
    TSteadyClock::time_point probeStarted{};
    TSteadyClock::time_point lastAnswer{};
    bool closed = false;
    TSteadyClock::time_point closedAt{};
    std::unique_lock<std::mutex> guard(FWatchLock);
    while (!FWatchStopping) {
      const std::chrono::milliseconds after(
          std::max<std::chrono::milliseconds::rep>(CallProbeAfterMs.load(), 20));
      const std::chrono::milliseconds within(CallProbeAnswerMs.load());
      uint64_t call = 0;
      TSteadyClock::time_point since{};
      {
        std::lock_guard<std::mutex> callGuard(FCallLock);
        call = FCall;
        since = FCallSince;
      }
      const TSteadyClock::time_point now = TSteadyClock::now();
      if (call != watched) {
        // Another call, or none: what was seen belongs to the one before.
        probe.reset();
        watched = call;
        lastAnswer = TSteadyClock::time_point{};
        closed = false;
      }
      if (call != 0 && closed && now - closedAt >= CallLeftAfter) {
        // The close did not end the call: it is left to its thread.
        guard.unlock();
        if (LeaveCall(watched, server)) return;
        guard.lock();
        continue;
      }
      if (call == 0 || closed) {
        FWatchWake.wait_for(guard, closed ? std::chrono::milliseconds(100) : after / 2);
        continue;
      }
      if (probe) {
        bool answered = false;
        const bool finished = probe->Finished(answered);
        if (finished && answered) {
          probe.reset();
          lastAnswer = now;
          continue;
        }
        if (!finished && now - probeStarted < within) {
          FWatchWake.wait_for(guard, std::chrono::milliseconds(50));
          continue;
        }
        // A look still waiting on the silent server is left to the client,
        // which the process's end then does not wait for; it stays the
        // process's look at the server, whose answer lets calls to it
        // through again.
        if (!finished) AttachLeft.store(true);
        const std::shared_ptr<TServerProbe> unanswered = finished ? nullptr : probe;
        probe.reset();
        closed = true;
        const auto running = std::chrono::duration_cast<std::chrono::seconds>(now - since);
        guard.unlock();
        if (const TCloseHook hook = CloseHook.load()) hook();
        // Only the call watched is closed: one that returned meanwhile, and
        // the call after it, go on.
        if (CloseUnanswered(watched)) {
          closedAt = TSteadyClock::now();
          RememberSilent(server, unanswered, probeStarted);
          try {
            KestrinLog().Log("The Firebird server " + server + " did not answer a look at it within " +
                                 std::to_string(within.count()) + " ms while a call to it ran for " +
                                 std::to_string(running.count()) +
                                 " s: the connection is closed under the call",
                             lmGeneral, llError);
          } catch (...) {
            // The call's failure tells the caller.
          }
        }
        guard.lock();
        continue;
      }
      const TSteadyClock::time_point due = std::max(since, lastAnswer) + after;
      if (now < due || ProcessEnding.load()) {
        // Once the process ends its own bound ends the call.
        FWatchWake.wait_until(guard, now < due ? due : now + after);
        continue;
      }
      probe = TServerProbe::Start(server, user, password);
      probeStarted = now;
    }
  }

  std::vector<std::string> Names(const std::string& sql) {
    std::vector<std::string> result;
    auto statement = Prepare(sql, false);
    for (statement->Open(); !statement->Eof(); statement->Next())
      result.push_back(VarToStr(statement->FieldValue(0)));
    return result;
  }

  bool Source(const std::string& sql, const std::string& name, std::string& source) {
    auto statement = Prepare(sql);
    statement->SetParam("name", name);
    statement->Open();
    if (statement->Eof()) return false;
    source = VarToStr(statement->FieldValue(0));
    return true;
  }

  TFbAttachmentHandle FDB;
  TFbTransactionHandle FTransaction;
  int FLockTimeout = 0;
  // The database is on a server (not the embedded engine's).
  bool FServer = false;
  // The server's name ("host" or "host/port"), for a database on a server.
  std::string FServerName;
  // The connection was closed because the server did not answer.
  std::atomic<bool> FNoAnswer{false};
  // Calls in flight on the owner's thread, one inside another.
  int FCallDepth = 0;
  // The outermost call to a server in flight (its number; 0: none), when it
  // began, and the call whose cancel was first sent when: under FCallLock,
  // which the close of a call holds, so that it closes that call only.
  std::mutex FCallLock;
  uint64_t FCallsMade = 0;
  uint64_t FCall = 0;
  TSteadyClock::time_point FCallSince{};
  // The thread of the call in flight.
  std::thread::id FCallThread;
  // A call was left to its thread (FLeftThread, under FCallLock): the
  // connection is dead for good.
  std::atomic<bool> FLeft{false};
  std::thread::id FLeftThread;
  uint64_t FCancelledCall = 0;
  TSteadyClock::time_point FCancelledAt{};
  std::thread FWatch;
  std::mutex FWatchLock;
  std::condition_variable FWatchWake;
  bool FWatchStopping = false;
  TCancelTarget<isc_db_handle> FCancelTarget;
  std::unique_ptr<TCodePageConverter> FLegacy;
  std::unique_ptr<TCodePageConverter> FConnectionCodePage;
};

// Runs work in the explicit transaction, or in one of its own that is
// committed when the work succeeds and rolled back when it fails.
template <typename TWork> auto InTransaction(TFirebirdConnection& connection, TWork work) {
  if (isc_tr_handle* active = connection.ActiveTransaction()) return work(active);
  // Rolled back by its handle when the work or the commit fails.
  TFbTransactionHandle own;
  connection.StartTransactionHandle(own.Address());
  auto result = work(own.Address());
  ISC_STATUS_ARRAY status;
  isc_commit_transaction(status, own.Address());
  Check(status);
  return result;
}

TFirebirdStatement::TFirebirdStatement(TFirebirdConnection& connection, const std::string& sql,
                                       bool paramCheck)
    : TDBStatementBase(connection, sql, paramCheck), FFbConnection(connection) {
  // Under the metadata guard a blank the engine would not read as one hides
  // what the text is.
  if (connection.MetadataGuarded() && HoldsUnreadBlank(FEngineSQL)) TDBConnectionBase::RefuseMetadataChange();
  ISC_STATUS_ARRAY status;
  // A failure from here on drops the statement with its handle.
  isc_dsql_allocate_statement(status, connection.Handle(), FStatement.Address());
  Check(status);
  InTransaction(connection, [&](isc_tr_handle* transaction) {
    isc_dsql_prepare(status, transaction, FStatement.Address(), 0, FEngineSQL.c_str(), Dialect,
                     FOutput.Get());
    Check(status);
    return 0;
  });
  static const char typeItem[] = {isc_info_sql_stmt_type};
  char buffer[16] = {0};
  isc_dsql_sql_info(status, FStatement.Address(), sizeof typeItem, typeItem, sizeof buffer, buffer);
  Check(status);
  if (buffer[0] == isc_info_sql_stmt_type) {
    short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
    FStatementType = static_cast<int>(isc_vax_integer(buffer + 3, length));
  }
  // The engine names every change of the schema DDL (SET GENERATOR apart);
  // the text tells the guard which, where it is one of the program's forms.
  if (connection.MetadataGuarded() &&
      (FStatementType == isc_info_sql_stmt_ddl || FStatementType == isc_info_sql_stmt_set_generator))
    connection.CheckMetadataChange(DescribeSchemaChange(FEngineSQL));
  DescribeColumns();
  isc_dsql_describe_bind(status, FStatement.Address(), Dialect, FInput.Get());
  Check(status);
  if (FInput.Get()->sqld > FInput.Get()->sqln) {
    FInput.Resize(FInput.Get()->sqld);
    isc_dsql_describe_bind(status, FStatement.Address(), Dialect, FInput.Get());
    Check(status);
  }
  FInput.AllocateBuffers();
  if (FInput.Count() != ParamCount() && ParamCount() > 0)
    throw EDatabaseError("The statement has " + IntToStr(FInput.Count()) + " parameter markers, " +
                         IntToStr(ParamCount()) + " named");
  if (ParamCount() == 0 && FInput.Count() > 0) FParamValues.assign(FInput.Count(), Variant::Null());
}

void TFirebirdStatement::DescribeColumns() {
  ISC_STATUS_ARRAY status;
  if (FOutput.Get()->sqld > FOutput.Get()->sqln) {
    FOutput.Resize(FOutput.Get()->sqld);
    isc_dsql_describe(status, FStatement.Address(), Dialect, FOutput.Get());
    Check(status);
  }
  FOutput.AllocateBuffers();
  for (int i = 0; i < FOutput.Count(); ++i) {
    XSQLVAR& var = FOutput.Var(i);
    TFieldDef def;
    def.Name = std::string(var.aliasname, var.aliasname_length);
    def.Required = (var.sqltype & 1) == 0;
    def.ReadOnly = var.relname_length == 0 || var.sqlname_length == 0;
    const short charSet = CharSetOf(var.sqlsubtype);
    const int bytesPerChar = charSet == 4 ? 4 : (charSet == 3 ? 3 : 1);
    switch (var.sqltype & ~1) {
    case SQL_TEXT:
      def.DataType = charSet == CharSetOctets ? ftBytes : ftString;
      def.Size = var.sqllen / (charSet == CharSetOctets ? 1 : bytesPerChar);
      break;
    case SQL_VARYING:
      def.DataType = charSet == CharSetOctets ? ftVarBytes : ftString;
      def.Size = var.sqllen / (charSet == CharSetOctets ? 1 : bytesPerChar);
      break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      if (var.sqlscale < 0) {
        def.DataType = ftBCD;
        def.Scale = -var.sqlscale;
        def.Precision = (var.sqltype & ~1) == SQL_SHORT ? 4 : ((var.sqltype & ~1) == SQL_LONG ? 9 : 18);
      } else {
        def.DataType = (var.sqltype & ~1) == SQL_SHORT
                           ? ftSmallint
                           : ((var.sqltype & ~1) == SQL_LONG ? ftInteger : ftLargeint);
      }
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      def.DataType = ftFloat;
      break;
    case SQL_TYPE_DATE:
      def.DataType = ftDate;
      break;
    case SQL_TYPE_TIME:
      def.DataType = ftTime;
      break;
    case SQL_TIMESTAMP:
      def.DataType = ftDateTime;
      break;
    case SQL_BLOB:
      def.DataType = var.sqlsubtype == 1 ? ftMemo : ftBlob;
      break;
    case SQL_BOOLEAN:
      def.DataType = ftBoolean;
      break;
    case SQL_ARRAY:
      def.DataType = ftArray;
      break;
    default:
      def.DataType = ftUnknown;
    }
    FFieldDefs.push_back(std::move(def));
  }
  MakeFieldNamesUnique(FFieldDefs);
}

std::string TFirebirdStatement::DecodeText(std::string_view bytes, short charSet) const {
  if (charSet == CharSetNone) return FFbConnection.Legacy().ToUTF8(bytes);
  if (const TCodePageConverter* page = FFbConnection.ConnectionCodePage()) return page->ToUTF8(bytes);
  return std::string(bytes);
}

std::string TFirebirdStatement::EncodeText(const std::string& text, short charSet) const {
  if (charSet == CharSetNone) return FFbConnection.Legacy().FromUTF8(text);
  if (charSet == CharSetOctets) return text;
  if (const TCodePageConverter* page = FFbConnection.ConnectionCodePage()) return page->FromUTF8(text);
  return text;
}

std::string TFirebirdStatement::ReadBlob(ISC_QUAD& id) {
  ISC_STATUS_ARRAY status;
  TFbBlobHandle blob;
  isc_open_blob2(status, FFbConnection.Handle(), FReadTransaction, blob.Address(), &id, 0, nullptr);
  Check(status);
  std::string result;
  char segment[32768];
  for (;;) {
    unsigned short length = 0;
    ISC_STATUS rc = isc_get_segment(status, blob.Address(), &length, sizeof segment, segment);
    if (rc && rc != isc_segment) break;
    result.append(segment, length);
  }
  if (status[1] && status[1] != isc_segstr_eof && status[1] != isc_segment) RaiseStatus(status);
  ISC_STATUS_ARRAY closeStatus;
  isc_close_blob(closeStatus, blob.Address());
  return result;
}

void TFirebirdStatement::ReadColumnInto(int index) {
  XSQLVAR& var = FOutput.Var(index);
  if ((var.sqltype & 1) && *var.sqlind < 0) {
    SetNullValue(index);
    return;
  }
  const auto type = static_cast<short>(var.sqltype & ~1);
  const short charSet = CharSetOf(var.sqlsubtype);
  if ((type == SQL_VARYING || type == SQL_TEXT) && charSet != CharSetOctets && charSet != CharSetNone &&
      !FFbConnection.ConnectionCodePage()) {
    std::string_view bytes;
    if (type == SQL_VARYING) {
      unsigned short length;
      std::memcpy(&length, var.sqldata, 2);
      bytes = std::string_view(var.sqldata + 2, length);
    } else {
      bytes = std::string_view(var.sqldata, var.sqllen);
      std::size_t end = bytes.find_last_not_of(' ');
      bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
    }
    TextValue(index).AssignText(bytes);
    return;
  }
  FRow[static_cast<std::size_t>(index)] = ReadColumn(index);
}

Variant TFirebirdStatement::ReadColumn(int index) {
  XSQLVAR& var = FOutput.Var(index);
  if ((var.sqltype & 1) && *var.sqlind < 0) return Variant::Null();
  const char* data = var.sqldata;
  switch (var.sqltype & ~1) {
  case SQL_TEXT: {
    std::string_view bytes(data, var.sqllen);
    short charSet = CharSetOf(var.sqlsubtype);
    if (charSet == CharSetOctets) return Variant::FromBytes(bytes);
    // CHAR columns come padded to their byte length; the padding is not part of the value.
    std::size_t end = bytes.find_last_not_of(' ');
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
    return Variant(DecodeText(bytes, charSet));
  }
  case SQL_VARYING: {
    unsigned short length;
    std::memcpy(&length, data, 2);
    std::string_view bytes(data + 2, length);
    short charSet = CharSetOf(var.sqlsubtype);
    if (charSet == CharSetOctets) return Variant::FromBytes(bytes);
    if (charSet == CharSetNone || FFbConnection.ConnectionCodePage())
      return Variant(DecodeText(bytes, charSet));
    return Variant(bytes);
  }
  case SQL_SHORT: {
    ISC_SHORT value;
    std::memcpy(&value, data, sizeof value);
    return ScaledValue(value, var.sqlscale);
  }
  case SQL_LONG: {
    ISC_LONG value;
    std::memcpy(&value, data, sizeof value);
    return ScaledValue(value, var.sqlscale);
  }
  case SQL_INT64: {
    ISC_INT64 value;
    std::memcpy(&value, data, sizeof value);
    return ScaledValue(value, var.sqlscale);
  }
  case SQL_FLOAT: {
    float value;
    std::memcpy(&value, data, sizeof value);
    return Variant(static_cast<double>(value));
  }
  case SQL_DOUBLE:
  case SQL_D_FLOAT: {
    double value;
    std::memcpy(&value, data, sizeof value);
    return Variant(value);
  }
  case SQL_TYPE_DATE: {
    ISC_DATE value;
    std::memcpy(&value, data, sizeof value);
    return Variant(DateFromISC(value));
  }
  case SQL_TYPE_TIME: {
    ISC_TIME value;
    std::memcpy(&value, data, sizeof value);
    return Variant(TimeFromISC(value));
  }
  case SQL_TIMESTAMP: {
    ISC_TIMESTAMP value;
    std::memcpy(&value, data, sizeof value);
    return Variant(ComposeDateTime(DateFromISC(value.timestamp_date), TimeFromISC(value.timestamp_time)));
  }
  case SQL_BOOLEAN:
    return Variant(*reinterpret_cast<const unsigned char*>(data) != 0);
  case SQL_BLOB: {
    ISC_QUAD id;
    std::memcpy(&id, data, sizeof id);
    std::string bytes = ReadBlob(id);
    if (var.sqlsubtype != 1) return Variant::FromBytes(bytes);
    // A text blob's character set is given in its scale.
    short charSet = CharSetOf(var.sqlscale);
    if (charSet == CharSetOctets) return Variant::FromBytes(bytes);
    if (charSet == CharSetNone || FFbConnection.ConnectionCodePage())
      return Variant(DecodeText(bytes, charSet));
    return Variant(std::move(bytes));
  }
  default:
    return Variant::Null();
  }
}

void TFirebirdStatement::BindParam(isc_tr_handle* transaction, XSQLVAR& var, const Variant& value) {
  if (VarIsEmptyOrNull(value)) {
    var.sqltype |= 1;
    *var.sqlind = -1;
    return;
  }
  *var.sqlind = 0;
  char* data = var.sqldata;
  switch (var.sqltype & ~1) {
  case SQL_TEXT:
  case SQL_VARYING: {
    short charSet = CharSetOf(var.sqlsubtype);
    std::string text =
        value.Kind() == TVarKind::Bytes ? value.AsBytes() : EncodeText(VarToStr(value), charSet);
    if (text.size() > static_cast<std::size_t>(var.sqllen))
      throw EDatabaseError(
          "arithmetic exception, numeric overflow, or string truncation\r\nstring right truncation", -802,
          "22001");
    if ((var.sqltype & ~1) == SQL_TEXT) {
      std::memset(data, ' ', var.sqllen);
      std::copy(text.begin(), text.end(), data);
    } else {
      unsigned short length = static_cast<unsigned short>(text.size());
      std::memcpy(data, &length, 2);
      std::copy(text.begin(), text.end(), data + 2);
    }
    break;
  }
  case SQL_SHORT: {
    ISC_SHORT v =
        static_cast<ISC_SHORT>(var.sqlscale < 0 ? ToScaled(value, var.sqlscale) : value.AsInteger());
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_LONG: {
    ISC_LONG v = static_cast<ISC_LONG>(var.sqlscale < 0 ? ToScaled(value, var.sqlscale) : value.AsInteger());
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_INT64: {
    ISC_INT64 v = var.sqlscale < 0 ? ToScaled(value, var.sqlscale) : value.AsInteger();
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_FLOAT: {
    float v = static_cast<float>(value.AsFloat());
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_DOUBLE:
  case SQL_D_FLOAT: {
    double v = value.AsFloat();
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_TYPE_DATE: {
    ISC_DATE v = DateToISC(value.AsDateTime());
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_TYPE_TIME: {
    ISC_TIME v = TimeToISC(value.AsDateTime());
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_TIMESTAMP: {
    TDateTime date = value.AsDateTime();
    ISC_TIMESTAMP v{DateToISC(date), TimeToISC(date)};
    std::memcpy(data, &v, sizeof v);
    break;
  }
  case SQL_BOOLEAN:
    *reinterpret_cast<unsigned char*>(data) = value.AsBoolean() ? 1 : 0;
    break;
  case SQL_BLOB: {
    std::string bytes = value.Kind() == TVarKind::Bytes ? value.AsBytes() : value.AsString();
    if (var.sqlsubtype == 1 && value.Kind() != TVarKind::Bytes)
      bytes = EncodeText(bytes, CharSetOf(var.sqlscale));
    ISC_STATUS_ARRAY status;
    // A failed write cancels the blob with its handle.
    TFbBlobHandle blob;
    ISC_QUAD id;
    isc_create_blob2(status, FFbConnection.Handle(), transaction, blob.Address(), &id, 0, nullptr);
    Check(status);
    for (std::size_t offset = 0; offset < bytes.size(); offset += 32768) {
      std::size_t length = std::min<std::size_t>(32768, bytes.size() - offset);
      isc_put_segment(status, blob.Address(), static_cast<unsigned short>(length), bytes.data() + offset);
      Check(status);
    }
    isc_close_blob(status, blob.Address());
    Check(status);
    std::memcpy(data, &id, sizeof id);
    break;
  }
  case SQL_NULL:
    break;
  default:
    throw EDatabaseError("Unsupported parameter type " + IntToStr(var.sqltype & ~1));
  }
}

void TFirebirdStatement::BindParams(isc_tr_handle* transaction) {
  for (int i = 0; i < FInput.Count(); ++i)
    BindParam(transaction, FInput.Var(i), FParamValues[i]);
}

int64_t TFirebirdStatement::RowsAffected() {
  static const char item[] = {isc_info_sql_records};
  char buffer[64] = {0};
  ISC_STATUS_ARRAY status;
  isc_dsql_sql_info(status, FStatement.Address(), sizeof item, item, sizeof buffer, buffer);
  Check(status);
  if (buffer[0] != isc_info_sql_records) return -1;
  int64_t total = 0;
  const char* p = buffer + 3;
  const char* end = buffer + sizeof buffer;
  while (p < end && *p != isc_info_end) {
    char kind = *p++;
    short length = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    int64_t count = isc_vax_integer(p, length);
    p += length;
    if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count ||
        kind == isc_info_req_delete_count)
      total += count;
  }
  return total;
}

int64_t TFirebirdStatement::DoExecute() {
  FFbConnection.CheckServerAnswers();
  return InTransaction(FFbConnection, [&](isc_tr_handle* transaction) -> int64_t {
    BindParams(transaction);
    ISC_STATUS_ARRAY status;
    if (FStatementType == isc_info_sql_stmt_exec_procedure && FOutput.Count() > 0)
      isc_dsql_execute2(status, transaction, FStatement.Address(), Dialect, FInput.Get(), FOutput.Get());
    else
      isc_dsql_execute(status, transaction, FStatement.Address(), Dialect, FInput.Get());
    Check(status);
    if (FStatementType == isc_info_sql_stmt_select || FStatementType == isc_info_sql_stmt_select_for_upd) {
      isc_dsql_free_statement(status, FStatement.Address(), DSQL_close);
      return -1;
    }
    if (FStatementType == isc_info_sql_stmt_ddl) return 0;
    return RowsAffected();
  });
}

void TFirebirdStatement::DoOpen() {
  FFbConnection.CheckServerAnswers();
  FReadTransaction = FFbConnection.ActiveTransaction();
  if (!FReadTransaction) {
    FFbConnection.StartTransactionHandle(FOwnTransaction.Address());
    FReadTransaction = FOwnTransaction.Address();
  }
  try {
    BindParams(FReadTransaction);
    ISC_STATUS_ARRAY status;
    if (FStatementType == isc_info_sql_stmt_exec_procedure) {
      isc_dsql_execute2(status, FReadTransaction, FStatement.Address(), Dialect, FInput.Get(),
                        FOutput.Count() > 0 ? FOutput.Get() : nullptr);
      FProcedureRowPending = FOutput.Count() > 0;
    } else {
      isc_dsql_execute(status, FReadTransaction, FStatement.Address(), Dialect, FInput.Get());
      FProcedureRowPending = false;
    }
    Check(status);
  } catch (...) {
    DoClose();
    throw;
  }
}

bool TFirebirdStatement::DoFetch() {
  FFbConnection.CheckServerAnswers();
  ISC_STATUS_ARRAY status;
  if (FStatementType == isc_info_sql_stmt_exec_procedure) {
    if (!FProcedureRowPending) return false;
    FProcedureRowPending = false;
  } else if (FStatementType == isc_info_sql_stmt_select ||
             FStatementType == isc_info_sql_stmt_select_for_upd) {
    ISC_STATUS rc = isc_dsql_fetch(status, FStatement.Address(), Dialect, FOutput.Get());
    if (rc == 100) return false;
    Check(status);
  } else {
    return false;
  }
  const int count = static_cast<int>(FRow.size());
  for (int i = 0; i < count && i < FOutput.Count(); ++i)
    if (!FFieldDefs[i].Calculated) ReadColumnInto(i);
  return true;
}

void TFirebirdStatement::DoClose() noexcept {
  if (FFbConnection.Left()) {
    // The handles stay with the call left on them.
    FOwnTransaction.Forget();
    FReadTransaction = nullptr;
    return;
  }
  ISC_STATUS_ARRAY status;
  if (FStatement &&
      (FStatementType == isc_info_sql_stmt_select || FStatementType == isc_info_sql_stmt_select_for_upd))
    isc_dsql_free_statement(status, FStatement.Address(), DSQL_close);
  if (FOwnTransaction) {
    isc_commit_transaction(status, FOwnTransaction.Address());
    // A failed commit is rolled back.
    FOwnTransaction.Reset();
  }
  FReadTransaction = nullptr;
}

void TFirebirdStatement::DoRelease() noexcept {
  if (FFbConnection.Left()) {
    FStatement.Forget();
    FOwnTransaction.Forget();
    return;
  }
  FStatement.Reset();
}

std::string TFirebirdStatement::GetPlan() {
  Connection();
  static const char item[] = {isc_info_sql_get_plan};
  std::vector<char> buffer(65536);
  ISC_STATUS_ARRAY status;
  isc_dsql_sql_info(status, FStatement.Address(), sizeof item, item, static_cast<short>(buffer.size() - 1),
                    buffer.data());
  Check(status);
  if (buffer[0] != isc_info_sql_get_plan) return {};
  short length = static_cast<short>(isc_vax_integer(buffer.data() + 1, 2));
  return Trim(std::string(buffer.data() + 3, length));
}

// ---------------------------------------------------------------------------

TDatabaseInfo TFirebirdConnection::GetDatabaseInfo() {
  CheckConnected();
  static const char items[] = {isc_info_base_level,
                               isc_info_ods_version,
                               isc_info_ods_minor_version,
                               isc_info_page_size,
                               isc_info_allocation,
                               isc_info_db_sql_dialect,
                               isc_info_num_buffers,
                               isc_info_sweep_interval,
                               isc_info_current_memory,
                               isc_info_max_memory,
                               isc_info_reads,
                               isc_info_writes,
                               isc_info_fetches,
                               isc_info_marks,
                               isc_info_forced_writes,
                               isc_info_no_reserve,
                               isc_info_db_read_only,
                               isc_info_db_id,
                               isc_info_firebird_version,
                               isc_info_user_names,
                               isc_info_backout_count,
                               isc_info_delete_count,
                               isc_info_expunge_count,
                               isc_info_insert_count,
                               isc_info_purge_count,
                               isc_info_read_idx_count,
                               isc_info_read_seq_count,
                               isc_info_update_count,
                               isc_info_end};
  std::vector<char> buffer(65536);
  ISC_STATUS_ARRAY status;
  isc_database_info(status, FDB.Address(), sizeof items, items, static_cast<short>(buffer.size() - 1),
                    buffer.data());
  Check(status);
  TDatabaseInfo info;
  std::map<int, std::map<int64_t, int64_t>> counters; // item -> relation id -> count
  const char* p = buffer.data();
  const char* end = p + buffer.size();
  while (p < end && *p != isc_info_end && *p != isc_info_truncated) {
    const unsigned char item = static_cast<unsigned char>(*p++);
    const int length = static_cast<int>(isc_vax_integer(p, 2));
    p += 2;
    const char* data = p;
    p += length;
    auto number = [&] { return static_cast<int64_t>(isc_vax_integer(data, static_cast<short>(length))); };
    // Counted strings: a count byte, then (length byte, text) pairs.
    auto strings = [&] {
      std::vector<std::string> texts;
      const char* q = data + 1;
      for (int k = 0; k < static_cast<unsigned char>(data[0]) && q < p; ++k) {
        int size = static_cast<unsigned char>(*q++);
        texts.emplace_back(q, size);
        q += size;
      }
      return texts;
    };
    switch (item) {
    case isc_info_base_level:
      info.BaseLevel = length > 1 ? static_cast<unsigned char>(data[1]) : 0;
      break;
    case isc_info_ods_version:
      info.OdsMajor = number();
      break;
    case isc_info_ods_minor_version:
      info.OdsMinor = number();
      break;
    case isc_info_page_size:
      info.PageSize = number();
      break;
    case isc_info_allocation:
      info.PagesAllocated = number();
      break;
    case isc_info_db_sql_dialect:
      info.Dialect = number();
      break;
    case isc_info_num_buffers:
      info.Buffers = number();
      break;
    case isc_info_sweep_interval:
      info.SweepInterval = number();
      break;
    case isc_info_current_memory:
      info.CurrentMemory = number();
      break;
    case isc_info_max_memory:
      info.MaxMemory = number();
      break;
    case isc_info_reads:
      info.Reads = number();
      break;
    case isc_info_writes:
      info.Writes = number();
      break;
    case isc_info_fetches:
      info.Fetches = number();
      break;
    case isc_info_marks:
      info.Marks = number();
      break;
    case isc_info_forced_writes:
      info.ForcedWrites = number() != 0;
      break;
    case isc_info_no_reserve:
      info.NoReserve = number() != 0;
      break;
    case isc_info_db_read_only:
      info.ReadOnly = number() != 0;
      break;
    case isc_info_db_id: {
      std::vector<std::string> texts = [&] {
        // Here the first byte is a kind, then the count of strings follows.
        std::vector<std::string> result;
        const char* q = data + 1;
        int count = static_cast<unsigned char>(data[0]);
        for (int k = 0; k < count && q < p; ++k) {
          int size = static_cast<unsigned char>(*q++);
          result.emplace_back(q, size);
          q += size;
        }
        return result;
      }();
      if (!texts.empty()) info.FileName = texts[0];
      if (texts.size() > 1) info.SiteName = texts[1];
      break;
    }
    case isc_info_firebird_version: {
      std::vector<std::string> texts = strings();
      if (!texts.empty()) info.Version = texts[0];
      break;
    }
    case isc_info_user_names:
      info.AttachedUsers.emplace_back(data + 1, static_cast<unsigned char>(data[0]));
      break;
    case isc_info_backout_count:
    case isc_info_delete_count:
    case isc_info_expunge_count:
    case isc_info_insert_count:
    case isc_info_purge_count:
    case isc_info_read_idx_count:
    case isc_info_read_seq_count:
    case isc_info_update_count:
      for (int offset = 0; offset + 6 <= length; offset += 6)
        counters[item][isc_vax_integer(data + offset, 2)] += isc_vax_integer(data + offset + 2, 4);
      break;
    default:
      break;
    }
  }
  if (!counters.empty()) {
    std::map<int64_t, std::string> relations;
    auto statement = Prepare("select rdb$relation_id, trim(rdb$relation_name) from rdb$relations", false);
    for (statement->Open(); !statement->Eof(); statement->Next())
      // A table created in the open transaction has no id until it is committed.
      if (!statement->FieldValue(0).IsNull())
        relations[statement->FieldValue(0).AsInteger()] = VarToStr(statement->FieldValue(1));
    static const std::map<int, const char*> headings = {{isc_info_backout_count, "BACKOUTS"},
                                                        {isc_info_delete_count, "DELETES"},
                                                        {isc_info_expunge_count, "EXPUNGES"},
                                                        {isc_info_insert_count, "INSERTS"},
                                                        {isc_info_purge_count, "PURGES"},
                                                        {isc_info_read_idx_count, "INDEX READS"},
                                                        {isc_info_read_seq_count, "SEQUENTIAL READS"},
                                                        {isc_info_update_count, "UPDATES"}};
    for (auto& [item, perRelation] : counters) {
      auto& target = info.TableCounters[headings.at(item)];
      for (auto& [relation, count] : perRelation) {
        auto found = relations.find(relation);
        target[found == relations.end() ? IntToStr(relation) : found->second] += count;
      }
    }
  }
  return info;
}

} // namespace

namespace {

std::atomic<bool> ClientKeptUpOnSignals{false};

int OnFirebirdShutdown(const int reason, const int, void*) {
  if (reason != fb_shutrsn_signal || !ClientKeptUpOnSignals.load()) return 0;
  return 1; // the client's shutdown is refused
}

} // namespace

void KeepFirebirdClientUpOnSignals(bool keep) {
  static const bool registered = [] {
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, OnFirebirdShutdown, fb_shut_confirmation, nullptr);
    return status[0] == 1 && status[1] == 0;
  }();
  (void)registered;
  ClientKeptUpOnSignals.store(keep);
}

void AbandonFirebirdWaits() {
  ProcessEnding.store(true);
}

void SetFirebirdAttachGraceOnEnd(std::chrono::milliseconds grace) {
  AttachGraceOnEndMs.store(grace.count());
}

void SetFirebirdCloseHook(void (*hook)()) {
  CloseHook.store(hook);
}

void SetFirebirdCloseInert(bool inert) {
  CloseInert.store(inert);
}

void SetFirebirdCallLeftHandler(TFirebirdCallLeftHandler handler) {
  std::lock_guard<std::mutex> guard(CallLeftHandlerLock);
  CallLeftHandler = std::move(handler);
}

bool FirebirdConnectionLeft(const TDBConnection& connection) {
  const auto* firebird = dynamic_cast<const TFirebirdConnection*>(&connection);
  return firebird && firebird->Left();
}

unsigned FirebirdCallsLeft() {
  return CallsLeft.load();
}

bool FirebirdCallLeftOnThisThread() {
  return ThreadLeft;
}

bool FirebirdServerRemembered(const std::string& server) {
  return SilentRemembered(server);
}

void SetFirebirdCallProbe(std::chrono::milliseconds after, std::chrono::milliseconds answerWithin) {
  CallProbeAfterMs.store(after.count());
  CallProbeAnswerMs.store(answerWithin.count());
}

bool FirebirdDetachLeft() {
  return DetachLeft.load();
}

void EndProcessIfFirebirdCallLeft(int exitCode) {
  if (!DetachLeft.load() && !AttachLeft.load() && !CallLeft.load()) return;
  std::cout.flush();
  std::cerr.flush();
  _exit(exitCode);
}

std::unique_ptr<TDBConnection> CreateFirebirdConnection() {
  return std::make_unique<TFirebirdConnection>();
}

bool SplitFirebirdServerAddress(const std::string& database, std::string& server, std::string& path) {
  for (const char* scheme : {"inet://", "inet4://", "inet6://"}) {
    if (!StartsText(scheme, database)) continue;
    const std::string rest = database.substr(std::string(scheme).size());
    // "host[:port]/path" (the path keeps its own leading slash when absolute).
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    server = rest.substr(0, slash);
    const std::size_t colon = server.rfind(':');
    if (colon != std::string::npos && server.find(']') == std::string::npos) server[colon] = '/';
    path = rest.substr(slash + 1);
    return true;
  }
  const std::size_t colon = database.find(':');
  // "C:..." is a drive letter.
  if (colon == std::string::npos || colon <= 1) return false;
  server = database.substr(0, colon);
  path = database.substr(colon + 1);
  return true;
}

void CreateFirebirdDatabase(const TDBConnectParams& params, int pageSize) {
  std::string sql = "CREATE DATABASE " + QuotedStr(params.Database);
  if (!params.UserName.empty()) sql += " USER " + QuotedStr(params.UserName);
  if (!params.Password.empty()) sql += " PASSWORD " + QuotedStr(params.Password);
  sql += " PAGE_SIZE " + IntToStr(pageSize) + " DEFAULT CHARACTER SET UTF8";
  ISC_STATUS_ARRAY status;
  TFbAttachmentHandle db;
  TFbTransactionHandle transaction;
  isc_dsql_execute_immediate(status, db.Address(), transaction.Address(), 0, sql.c_str(), Dialect, nullptr);
  Check(status);
  // As every detach: an engine that never returns from it is not waited for.
  DetachWithin(std::move(transaction), std::move(db));
}
