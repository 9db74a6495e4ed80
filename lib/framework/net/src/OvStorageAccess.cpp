/*
 * Publishes one process-wide storage object through an atomic pointer, null until one is
 * installed.
 */
#include "OvStorageAccess.h"

#include <atomic>

namespace {
std::atomic<OvStorageAccess*> s_storage{nullptr};
} // namespace

OvStorageAccess* OvStorageAccess::get()
{
    return s_storage.load(std::memory_order_acquire);
}

OvStorageAccess* OvStorageAccess::install(OvStorageAccess* storage)
{
    // The previous pointer goes back to the caller; nothing is deleted here.
    return s_storage.exchange(storage, std::memory_order_acq_rel);
}
