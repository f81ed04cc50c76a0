#include "foundation/ksGUID.h"
