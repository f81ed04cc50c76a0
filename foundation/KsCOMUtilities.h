#pragma once
// Error codes and variant arrays for the automation server.

#include "foundation/ksVariants.h"

#include <cstdint>
#include <vector>

using HRESULT = int32_t;

// 0x80040000 + (code and 0xFFFF): severity error, facility "interface".
HRESULT MakeErrorHResult(int64_t code);

// bounds holds a lower and an upper bound per dimension (only one dimension
// exists here). Null when highIndex is negative or bounds[highIndex] is
// negative (an empty array); otherwise VarArrayCreate with those bounds and
// element type. Raises EVariantArrayError when highIndex lies outside bounds
// or bounds is not one pair.
Variant VarArrayCreateOrNull(const std::vector<int>& bounds, int highIndex, TVarType varType);

// The array's bound in dimension dim; 0 (lower) and -1 (upper) for Null or
// Empty, so that a loop from one to the other runs no time.
int VarArrayLowBoundSafe(const Variant& value, int dim);
int VarArrayHighBoundSafe(const Variant& value, int dim);
