/*
 * Builds error results and creates or measures variant arrays, answering empty input with Null or
 * an empty index range.
 */
#include "foundation/KsCOMUtilities.h"

HRESULT MakeErrorHResult(int64_t code) {
  // The mask keeps the low 16 bits: code 0x12345 gives 0x80042345.
  return static_cast<HRESULT>(0x80040000u + static_cast<uint32_t>(code & 0xFFFF));
}

Variant VarArrayCreateOrNull(const std::vector<int>& bounds, int highIndex, TVarType varType) {
  if (highIndex < 0) return Null();
  if (static_cast<std::size_t>(highIndex) >= bounds.size())
    throw EVariantArrayError("Variant or safe array index out of bounds");
  // Tested before the size, so {0, -1} with highIndex 1 gives Null.
  if (bounds[highIndex] < 0) return Null();
  if (bounds.size() != 2) throw EVariantArrayError("Variant or safe array index out of bounds");
  return VarArrayCreate(bounds[0], bounds[1], varType);
}

int VarArrayLowBoundSafe(const Variant& value, int dim) {
  return VarIsClear(value) ? 0 : VarArrayLowBound(value, dim);
}

int VarArrayHighBoundSafe(const Variant& value, int dim) {
  return VarIsClear(value) ? -1 : VarArrayHighBound(value, dim);
}
