/*
 * Keeps one process-wide lookup pointer in an atomic, so it is swapped and read without a lock;
 * install returns the previous pointer.
 */
#include "OvShareRecipientLookup.h"

#include <atomic>

namespace {

std::atomic<OvShareRecipientLookup*> s_installedRecipientLookup{nullptr};

} // namespace

OvShareRecipientLookup* OvShareRecipientLookup::install(OvShareRecipientLookup* lookup)
{
    return s_installedRecipientLookup.exchange(lookup);
}

OvShareRecipientLookup* OvShareRecipientLookup::installed() { return s_installedRecipientLookup.load(); }
