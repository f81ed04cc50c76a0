#include "shell/uSignalQuit.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int SignalPipe = -1;

void HandleSignal(int number) {
  const char byte = static_cast<char>(number);
  if (SignalPipe >= 0) [[maybe_unused]]
    auto written = write(SignalPipe, &byte, 1);
}

} // namespace

TSignalQuit::TSignalQuit(QObject* owner, void (*onSignal)()) {
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  SignalPipe = FPipe[1];
  FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(FNotifier, &QSocketNotifier::activated, owner, [this, onSignal] {
    char buffer[16];
    while (read(FPipe[0], buffer, sizeof buffer) > 0) {
    }
    onSignal();
  });
  Install();
}

TSignalQuit::~TSignalQuit() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  SignalPipe = -1;
  delete FNotifier;
  if (FPipe[0] >= 0) close(FPipe[0]);
  if (FPipe[1] >= 0) close(FPipe[1]);
}

void TSignalQuit::Install() {
  if (FPipe[1] < 0) return;
  struct sigaction action {};
  action.sa_handler = HandleSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
