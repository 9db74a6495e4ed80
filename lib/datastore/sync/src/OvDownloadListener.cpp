/*
 * Holds the process-wide download listener, null until installed; install() swaps it atomically
 * and hands back the previous one, undeleted.
 */
#include "OvDownloadListener.h"

#include <atomic>

namespace {
std::atomic<OvDownloadListener*> s_installedDownloadListener{nullptr};
} // namespace

OvDownloadListener* OvDownloadListener::get() { return s_installedDownloadListener.load(); }

OvDownloadListener* OvDownloadListener::install(OvDownloadListener* listener)
{
    return s_installedDownloadListener.exchange(listener);
}
