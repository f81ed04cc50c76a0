/*
 * Throws the list errors out of line, away from the templates.
 */
#include "foundation/ksObjectList.h"

void RaiseListIndexError(int index) {
  throw EListError("List index out of bounds (" + IntToStr(index) + ")");
}

void RaiseListItemMissing() {
  throw EListError("List item is missing");
}
