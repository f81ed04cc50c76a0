// quorin: the workbench's program with windows. See uProgramBlock.h.

#include "platform/db/ksFirebirdDriver.h"
#include "shell/uProgramBlock.h"

int main(int argc, char** argv) {
  const int code = RunQuorinProgram(argc, argv, QuorinAutomationEntry());
  // An attach or a detach the engine never returned from was left to it:
  // its own shut-down at exit would wait for it for ever.
  EndProcessIfFirebirdCallLeft(code);
  return code;
}
