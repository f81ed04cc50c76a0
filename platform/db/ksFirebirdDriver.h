#pragma once
// Firebird 3 driver. A plain file path opens the embedded engine;
// "host[/port]:path" reaches a server. Transactions run read committed, with
// record versions and without waiting for locks.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/db/ksDBConnection.h"

std::unique_ptr<TDBConnection> CreateFirebirdConnection();

// Splits a database name that reaches a server ("host:path",
// "host/port:path", "inet://host[:port]/path" and the inet4/inet6 forms)
// into the server ("host" or "host/port") and the path on the server; false
// for a file that the embedded engine opens ("/path", "C:\\path").
bool SplitFirebirdServerAddress(const std::string& database, std::string& server, std::string& path);
inline bool IsFirebirdServerAddress(const std::string& database) {
  std::string server, path;
  return SplitFirebirdServerAddress(database, server, path);
}
// Creates a new, empty database (dialect 3, default character set UTF8).
void CreateFirebirdDatabase(const TDBConnectParams& params, int pageSize = 8192);

// The Firebird client takes SIGINT and SIGTERM for itself once it is loaded
// and shuts its connections down on them. While kept up, the client's
// shutdown on a signal is refused: the program's own handler takes the
// signal. The client's handler calls a handler installed before it after its
// own, and one installed after it replaces it, so the program's handler sees
// each signal with its number, while the client's shutdown runs later on a
// thread of its own and knows no number.
void KeepFirebirdClientUpOnSignals(bool keep);

// A disconnect waits for the engine's detach at most 20 s. A detach that
// does not return by then (an engine stuck on a damaged file) is left to the
// engine, with a line in the error log, and the disconnect returns. Once one
// was left, or AbandonFirebirdWaits was called, the detaches under way and
// to come wait about three seconds more in all.
//
// A connect waits for the engine's attach as long as the engine takes, and
// for a server's answer TDBConnectParams::ServerConnectTimeout (the client's
// connect timeout) and a few seconds more: a server that cannot be reached
// or does not answer fails the connect with "The Firebird server HOST does
// not answer". An attach the engine has not returned from by then, or within
// about three seconds of AbandonFirebirdWaits, is left to it, with a line in
// the error log, and the connect raises.
//
// A call to a server is not waited for beyond a bound where waiting is not
// the caller's choice: a call whose cancel (a job's Stop) the server has not
// answered within 5 s, and a ping (the look at the link before new work) not
// answered within 10 s, end with the connection closed under them, and the
// link is lost as "The Firebird server HOST does not answer" (made again for
// the next work). Nor is a call that nobody stops: once a call to a server
// (a statement, a fetch, a transaction's start or end) has run 10 s, the
// server is asked on a channel of its own (its service manager) whether it
// answers at all, and again every 10 s while the call runs. Any answer, a
// refusal included, lets the call go on: a statement that simply runs long
// on a busy server is waited for. No answer within 10 s ends the call in
// the same way, so a call to a silent server ends within about 30 s. Only
// the call watched is closed: one that returned meanwhile, and the call
// after it, go on.
//
// A server that did not answer (a call closed under it, an attach it gave
// no answer) is remembered by the process: every later call to it, on any
// connection, fails at once as not answering and closes that connection's
// link (so that what the link held is freed without waiting), and its
// detach is waited for a moment only; until a look at the server answers.
// A look is taken at most every 3 s, by the call that finds one due, and
// waited for 1 s; a look unanswered goes on, and its answer lets the next
// call through. So the bound of one call holds for the whole tool. A server
// that refused the connection, or whose host has no known address, is told
// so ("refused the connection", "is not known") and not remembered.
//
// A call that the close does not end (the client library keeps it waiting
// on the silent server all the same) is left to its thread: still in flight
// 5 s after the close, the connection is marked dead for good. Every later
// call on it fails at once as not answering, without an engine call, and
// its disconnect, its destructor and its statements' make no engine call
// and wait for nothing: the handles the left call may still use are never
// freed. What the call writes to must outlive it: its owner keeps the
// connection object (and the statements the call works on) for as long as
// the thread may return, or leaves them. The error log names the server,
// and the handler set by SetFirebirdCallLeftHandler is told, on the watch's
// thread. The process's end does not wait for the left thread
// (EndProcessIfFirebirdCallLeft).
//
// The process is to end: attaches and detaches under way and to come wait
// only a moment. Safe inside a signal handler.
void AbandonFirebirdWaits();
// How long an attach is still waited for once the process is told to end
// (3 s unless set).
void SetFirebirdAttachGraceOnEnd(std::chrono::milliseconds grace);
// How long a call to a server runs before the server is asked whether it
// answers, and how long that answer is waited for (10 s each unless set).
void SetFirebirdCallProbe(std::chrono::milliseconds after, std::chrono::milliseconds answerWithin);
// The watches' close of a call to a server that gave no answer: called on
// the watch's thread once the call was found unanswered, before the
// connection is closed under it. Tests set it to order what happens in
// between; the program never sets it. nullptr removes it.
void SetFirebirdCloseHook(void (*hook)());
// A test's switch: the watches' close of a call to a server that gave no
// answer reaches no engine call, as a close that the client library did not
// carry out. Off unless set; the program never sets it.
void SetFirebirdCloseInert(bool inert);
// Told, on the watch's thread, that the call the thread made was left to it;
// message says which server does not answer. It must not wait for the left
// thread, nor call into the connection. An empty handler removes it.
using TFirebirdCallLeftHandler = std::function<void(std::thread::id thread, const std::string& message)>;
void SetFirebirdCallLeftHandler(TFirebirdCallLeftHandler handler);
// The connection is a Firebird connection whose call was left: it is dead,
// and its owner keeps or leaves it (never frees it) and makes a new one.
bool FirebirdConnectionLeft(const TDBConnection& connection);
// How many calls the process has left to their threads: a holder of
// statements kept across work sees from a change that one of them may be in
// a left call.
unsigned FirebirdCallsLeft();
// The calling thread made a call that was left, and has returned from it
// since: the work it goes on with is no longer wanted, and is given no
// connection.
bool FirebirdCallLeftOnThisThread();
// Whether the process remembers the server ("host" or "host/port") as one
// that did not answer: calls to it fail at once until a look at it answers.
bool FirebirdServerRemembered(const std::string& server);
// A detach was left to the engine.
bool FirebirdDetachLeft();
// Once an attach, a detach or a call was left to the engine, the engine's own
// shut-down at exit would wait for it for ever: when one was, the standard
// streams are flushed and the process ends here with exitCode. The error log
// is written line by line and needs no flush.
void EndProcessIfFirebirdCallLeft(int exitCode);
