#pragma once
// The levelled log of the process (1 error, 2 warning, 3 information,
// 4 trace). A message is written when the configured level is at least the
// message's level, as one line of the text log, which starts with a
// "Log Started" line and is moved aside under the first free numeric suffix
// when it grows past its maximum size. No remote log viewer is available on
// this platform, so every message goes to the text log.
//
// Logging never raises. The level test uses values fixed by InitLogging; the
// writes of the file (append, size check, rotation) are serialised, so lines
// written from the load thread and the UI thread never interleave.

#include "foundation/ksErrorCodes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TKestrinLog {
public:
  TKestrinLog() = default;
  TKestrinLog(const TKestrinLog&) = delete;
  TKestrinLog& operator=(const TKestrinLog&) = delete;

  // Configures the log once; later calls do nothing. The logging INI
  // ("KestrinLogging.ini" when iniFileName is empty; a bare name is looked up
  // in the configuration folder) is created when missing. The text log gets
  // the extension ".log" and is started anew when startNew is set or it does
  // not exist. appLogFile, sqlLogFile and useTCP configure the remote viewer
  // and have no effect here.
  void InitLogging(const std::string& appName, const std::string& errorLogFile, const std::string& appLogFile,
                   const std::string& sqlLogFile, bool startNew, const std::string& iniFileName,
                   int maxLogSize, int customerID, bool useTCP);

  void Log(const std::string& message, int msgNo, int level, const std::string& detail = "");
  // The lines are joined by CR LF after the message and ": ".
  void LogStrings(const std::string& message, int msgNo, int level, const std::vector<std::string>& lines);
  void LogInt(const std::string& message, int msgNo, int level, int64_t value);
  // SQL text and routine traces go only to the remote viewer: nothing here.
  void LogSQL(const std::string& title, const std::vector<std::string>& lines);
  void EnterMethod(const std::string& routineName);
  void ExitMethod(const std::string& routineName);
  // The remote viewer is never available on this platform.
  bool CodeSiteAvailable() const { return false; }

  int Level() const { return FLevel.load(); }
  void SetLevel(int value) { FLevel.store(value); }
  int CustomerID() const { return FCustomerID; }
  int MaxLogSize() const { return FMaxLogSize; }
  const std::string& ErrorLogFile() const { return FErrorLogFile; }
  const std::string& AppName() const { return FAppName; }
  bool Initialised() const { return FInitialised.load(); }
  // Prefixes of text-log lines: the date and time (on by default) and the
  // heap's free bytes (off by default).
  void SetTimeStamps(bool value);
  void SetHeapFigure(bool value);

private:
  // Creates the folders of the text log and the file anew with its first
  // line: the date and time, ":" and "Log Started". Errors are ignored.
  void StartLogFile();
  void ReadSettings(const std::string& iniFileName);
  void WriteLogFile(const std::string& text, int level);
  void WriteLine(const std::string& line);
  void RotateLogFile();
  void WriteFallback(const std::string& message);

  std::mutex FMutex;
  std::atomic<int> FLevel{llWarning};
  std::atomic<bool> FInitialised{false};
  int FCustomerID = 0;
  int FMaxLogSize = 0;
  std::string FErrorLogFile;
  std::string FAppName;
  std::string FAppLogFile;
  std::string FSQLLogFile;
  bool FUseTCP = false;
  bool FTimeStamps = true;
  bool FHeapFigure = false;
};

// The one log of the process, made on first use.
TKestrinLog& KestrinLog();

// The logging part of the central data module: it forwards to the log and
// keeps the session's own level (0 until set). The data module takes these
// over when it exists.
class TDataModuleLogging {
public:
  explicit TDataModuleLogging(TKestrinLog& log) : FLog(log) {}
  TDataModuleLogging() : FLog(KestrinLog()) {}

  void Log(const std::string& message, int code, int level, const std::string& detail = "") {
    FLog.Log(message, code, level, detail);
  }
  void LogStrings(const std::string& message, int code, int level, const std::vector<std::string>& lines) {
    FLog.LogStrings(message, code, level, lines);
  }
  // A new value goes to the session and to the log; the same value again
  // leaves the log's level as it is.
  void SetLogLevel(int value);
  int LogLevel() const { return FLogLevel; }

private:
  TKestrinLog& FLog;
  int FLogLevel = 0;
};
