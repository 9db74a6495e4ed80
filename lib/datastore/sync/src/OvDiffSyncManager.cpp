#include "OvDiffSyncManager.h"

#include <atomic>

namespace {
std::atomic<OvDiffSyncManager*> s_installed{nullptr};
}

OvDiffSyncManager* OvDiffSyncManager::get() { return s_installed.load(); }

OvDiffSyncManager* OvDiffSyncManager::install(OvDiffSyncManager* manager) { return s_installed.exchange(manager); }
