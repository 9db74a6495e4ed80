/*
 * Carries a change in what is synced over to the scans, the consolidator and the listener.
 * Excluding a folder cancels its scans and filters its waiting events, while including it again
 * sends the listener an add event made up here. Paths arrive relative to the volume key and are
 * joined to it before use.
 */
#include "OvFsExclusionNotifier.h"

#include "OvFsEvent.h"
#include "OvFsEventConsolidator.h"
#include "OvFsEventDispatcher.h"
#include "OvFsScanCanceller.h"
#include "OvLog.h"
#include "OvPathUtil.h"

OvLogger* OvFsExclusionNotifier::s_plog = ovGetLogger(L"fs.mask.trie");

// The scan canceller, consolidator and dispatcher are used without a null check, so they must be
// given and must stay valid for as long as this object is called.
OvFsExclusionNotifier::OvFsExclusionNotifier(const OvString& volumeKey, OvFsScanCanceller* scans,
                                             OvFsEventConsolidator* consolidator, OvFsEventDispatcher* dispatcher,
                                             OvFsWatcherListener* listener)
    : m_key(volumeKey), m_scans(scans), m_consolidator(consolidator), m_dispatcher(dispatcher), m_listener(listener)
{
}

OvString OvFsExclusionNotifier::fullPath(const OvString& root, const OvString& folder) const
{
    OvString rootPath;
    joinPath(m_key, root, rootPath, L'/');
    OvString full;
    joinPath(rootPath, folder, full, L'/');
    return full;
}

void OvFsExclusionNotifier::stopFolder(const OvString& full)
{
    m_scans->cancelScans(full);
    // Events from inside the folder that wait in the consolidator were
    // accepted while it was synced; they must not reach the engine now.
    m_consolidator->addTempFilter(full);
}

void OvFsExclusionNotifier::excluded(const OvString& path)
{
    stopFolder(fullPath(path, OvString()));
}

void OvFsExclusionNotifier::excludedBelow(const OvString& root, const OvString& folder)
{
    stopFolder(fullPath(root, folder));
}

// No change on disk stands behind this event; it is what makes the listener look at the folder
// again. OvFsExclusionTrie calls this after releasing its own lock, because the listener is
// reached directly from here.
void OvFsExclusionNotifier::unexcluded(const OvString& root, const OvString& folder)
{
    OvFsEvent event;
    event.flags = OvFsEvent::kAdd;
    event.dst = fullPath(root, folder);
    OV_LOG(s_plog, 8, L"dispatching " << event.describe() << L" for a folder synced again");
    m_dispatcher->dispatchEvent(m_listener, event);
}
