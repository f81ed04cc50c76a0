// quorin: the workbench's program with windows. See uProgramBlock.h.

#include "shell/uProgramBlock.h"

int main(int argc, char** argv) {
  return RunQuorinProgram(argc, argv, QuorinAutomationEntry());
}
