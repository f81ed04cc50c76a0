/*
 * Hands out one recursive mutex, shared by its callers, built on first use.
 */
#include "shell/uQueuedCall.h"

namespace QueuedCallDetail {

std::recursive_mutex& HandOverLock() {
  static std::recursive_mutex lock;
  return lock;
}

} // namespace QueuedCallDetail
