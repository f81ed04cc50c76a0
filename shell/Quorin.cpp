// quorin: the workbench's program with windows. See uProgramBlock.h.

#include "platform/db/ksFirebirdDriver.h"
#include "shell/uProgramBlock.h"

int main(int argc, char** argv) {
  const int code = RunQuorinProgram(argc, argv, QuorinAutomationEntry());
  // A detach the engine never returned from was left to it: its own
  // shut-down at exit would wait for it for ever.
  EndProcessIfFirebirdDetachLeft(code);
  return code;
}
