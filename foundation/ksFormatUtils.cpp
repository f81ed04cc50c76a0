#include "foundation/ksFormatUtils.h"

TFormatSettings FormatSettings;
