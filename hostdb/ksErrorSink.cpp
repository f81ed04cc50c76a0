/*
 * Shows reported errors in a message box, drops them or keeps them in a list, and lets recorded
 * message boxes be answered from a queue.
 */
#include "hostdb/ksErrorSink.h"

#include "hostdb/ksPrompterCheck.h"

void (*MessageDlgCheck)(const std::string& message) = nullptr;

void TPrompterErrorSink::ReportError(const std::string& message, int /*code*/) {
  FPrompter.MessageDlg(message, TMsgDlgType::mtError, mbOK);
}

void TLogOnlyErrorSink::ReportError(const std::string& /*message*/, int /*code*/) {}

void TRecordingErrorSink::ReportError(const std::string& message, int code) {
  Entries.push_back({message, code});
}

int TRecordingPrompter::MessageDlg(const std::string& message, TMsgDlgType dlgType, TMsgDlgButtons buttons) {
  // The check runs first, so a box it stops by raising is not recorded and uses up no queued
  // answer.
  if (MessageDlgCheck) MessageDlgCheck(message);
  Entries.push_back({message, dlgType, buttons});
  if (!Answers.empty()) {
    int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  if (buttons & mbContinue) return mrContinue;
  // mbYes with mbNo gives mrYes; mbYes with mbOK gives mrOk.
  return (buttons & mbOK) || !(buttons & mbYes) ? mrOk : mrYes;
}
