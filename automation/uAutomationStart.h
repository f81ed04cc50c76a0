#pragma once
// The automation layer's entry points for the program block
// (QuorinAutomationEntry, declared in shell/uProgramBlock.h): the server on
// the session bus, and /REGSERVER and /UNREGSERVER.

#include "shell/uProgramBlock.h"
