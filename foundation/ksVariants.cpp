#include "foundation/ksVariants.h"
