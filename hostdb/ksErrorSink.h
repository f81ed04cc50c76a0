#pragma once
// How errors and questions reach the user. The core never opens a window: it
// reports numbered errors to an error sink and asks its questions through a
// prompter. The program sets them at start-up: the interactive program shows
// message boxes, an automation start only logs (no box may block an
// automation client), and tests record what would have been shown.

#include <deque>
#include <string>
#include <vector>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box, combined as a set.
enum TMsgDlgBtn : unsigned {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbAbort = 16,
  mbRetry = 32,
  mbIgnore = 64,
  mbAll = 128,
  mbNoToAll = 256,
  mbYesToAll = 512,
  // Stop the work that runs, or let it continue.
  mbStop = 1024,
  mbContinue = 2048,
  // Not a button: No is the default (Return answers No). For a question
  // whose Yes deletes or overwrites what the user keeps.
  mbDefaultNo = 4096
};
using TMsgDlgButtons = unsigned;

// The answer of a message box: the button pressed.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
  mrStop = 11,
  mrContinue = 12
};

// Every message box of the program goes through this.
class IPrompter {
public:
  virtual ~IPrompter() = default;
  // Shows the message with the buttons and returns the answer.
  virtual int MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) = 0;
};

// Where the central error report sends a numbered error after logging it.
class IErrorSink {
public:
  virtual ~IErrorSink() = default;
  virtual void ReportError(const std::string& message, int code) = 0;
};

// Interactive program: an error box with the message and an OK button.
class TPrompterErrorSink : public IErrorSink {
public:
  explicit TPrompterErrorSink(IPrompter& prompter) : FPrompter(prompter) {}
  void ReportError(const std::string& message, int code) override;

private:
  IPrompter& FPrompter;
};

// Automation start (and any start without a user interface): the log line
// written by the report is all there is.
class TLogOnlyErrorSink : public IErrorSink {
public:
  void ReportError(const std::string& message, int code) override;
};

// Keeps every report, for tests.
class TRecordingErrorSink : public IErrorSink {
public:
  struct TEntry {
    std::string Message;
    int Code = 0;
  };
  void ReportError(const std::string& message, int code) override;
  std::vector<TEntry> Entries;
};

// Keeps every message box and answers from a queue (mrOk, or mrYes when the
// box has no OK button, or mrContinue when it offers to stop work, once the
// queue is empty), for tests.
class TRecordingPrompter : public IPrompter {
public:
  struct TEntry {
    std::string Message;
    TMsgDlgType DlgType = TMsgDlgType::mtCustom;
    TMsgDlgButtons Buttons = 0;
  };
  int MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) override;
  std::vector<TEntry> Entries;
  std::deque<int> Answers;
};
