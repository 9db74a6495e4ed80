/*
 * Holds the process-wide diff sync manager, null until installed; install() swaps it atomically
 * and returns the previous one, undeleted.
 */
#include "OvDiffSyncManager.h"

#include <atomic>

namespace {
std::atomic<OvDiffSyncManager*> s_diffSyncManagerInstalled{nullptr};
}

OvDiffSyncManager* OvDiffSyncManager::get() { return s_diffSyncManagerInstalled.load(); }

OvDiffSyncManager* OvDiffSyncManager::install(OvDiffSyncManager* manager) { return s_diffSyncManagerInstalled.exchange(manager); }
