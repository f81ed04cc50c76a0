/*
 * Defines the shared callback; calling it while unset throws std::bad_function_call.
 */
#include "ui/uWindowHost.h"

std::function<void(int sqlID)> ReportNodeChanged;
