#include "ui/uQueuedCall.h"

namespace QueuedCallDetail {

std::recursive_mutex& HandOverLock() {
  // Never freed: calls still queued when the program ends are thrown away
  // after the static objects have gone.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

} // namespace QueuedCallDetail
