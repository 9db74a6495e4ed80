/*
 * Filters the raw events of one mounted file system and passes on what remains. An event enters
 * handleFsEvent with paths relative to the volume key; acceptEvent strips the excluded parts, and
 * the surviving paths are made full before the event filter and the consolidator see them. The key
 * and the home trash are fixed at construction, while the application-data area is shared by all
 * volumes of the process behind its own mutex.
 */
#include "OvFsMonitoredVolume.h"

#include <mutex>
#include <string>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFolderHelper.h"
#include "OvFsEvent.h"
#include "OvFsExclusionNotifier.h"
#include "OvFsFileStat.h"
#include "OvFsPathResolver.h"
#include "OvFsStripEventParts.h"
#include "OvFsWatcher.h"
#include "OvFsWatcherListener.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformDrives.h"
#include "OvPlatformTrash.h"

OvLogger* OvFsMonitoredVolume::s_plog = ovGetLogger(L"fs.watcher");

namespace {

struct VolumeAppDataArea {
    std::mutex lock;
    OvString area;    // the temporary monitored area
    OvString holder;  // two levels above it: the folder holding the data directory
};

VolumeAppDataArea& volumeAppData()
{
    static VolumeAppDataArea area;
    return area;
}

// Trailing slashes do not count: "/A/B/" gives "/A", "/A" gives "/", "/" gives itself, and a name
// without a slash gives an empty string.
OvString volumeParentOf(const OvString& path)
{
    OvString trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind(L'/');
    if (slash == OvString::npos)
        return OvString();
    return slash == 0 ? OvString(L"/") : trimmed.substr(0, slash);
}

} // namespace

// The trie's notifier is given the consolidator's address, so m_consolidator must stay declared
// before m_trie; the monitor, which calls into the volume, comes last.
OvFsMonitoredVolume::OvFsMonitoredVolume(const OvString& key, const OvString& realKey, OvFsWatcher* watcher,
                                         OvFsWatcherListener* listener, OvTaskManager* fsManager,
                                         OvFsScanCanceller* scans)
    : m_listener(listener), m_key(key), m_realKey(realKey),
      m_filter(std::make_unique<OvFsEventFilter>()),
      m_consolidator(listener, watcher, fsManager,
                     [](const OvString& path, OvString& longPath) {
                         return OvFsFileStat::getLongPathName(path, longPath) == 0;
                     }),
      m_trie(std::make_unique<OvFsExclusionNotifier>(key, scans, &m_consolidator, watcher, listener)),
      m_monitor(std::make_unique<OvFsMonitorThread>(this))
{
    OvString homeTrash = ovFromOsString(ovplatform::homeTrashDir());
    OvFileNameHandler::toUpperCase(homeTrash);
    // With key "/DATA/", a home trash at "/DATA/U/TRASH" is kept as "U/TRASH"; one outside the
    // key's tree leaves m_homeTrash empty, which turns that check off.
    if (isPathPrefix(homeTrash, m_key, L'/', true))
        m_homeTrash = relativePath(m_key, homeTrash);
}

OvFsMonitoredVolume::~OvFsMonitoredVolume()
{
    // The monitor's thread, read lane and hold timer call into this volume:
    // all of them end before any other member goes.
    m_monitor->stop();
    m_monitor.reset();
}

// Cuts by length alone, so path must already be known to lie under key, and key must end in the
// slash.
OvString OvFsMonitoredVolume::relativePath(const OvString& key, const OvString& path)
{
    return path.size() > key.size() ? path.substr(key.size()) : OvString();
}

void OvFsMonitoredVolume::setAppDataArea(const OvString& area)
{
    VolumeAppDataArea& appData = volumeAppData();
    std::lock_guard<std::mutex> guard(appData.lock);
    appData.area = area;
    while (appData.area.size() > 1 && appData.area.back() == L'/')
        appData.area.pop_back();
    // Area "/A/B/C/" is stored as "/A/B/C" with holder "/A"; an empty area gives an empty holder,
    // which isInAppDataArea takes as none set.
    appData.holder = area.empty() ? OvString() : volumeParentOf(volumeParentOf(appData.area));
}

// True in the holder's tree but outside the area itself: with area "/A/B/C", the path "/A/B/X"
// gives true, while "/A/B/C/F" and "/D/F" give false.
bool OvFsMonitoredVolume::isInAppDataArea(const OvString& full)
{
    VolumeAppDataArea& appData = volumeAppData();
    std::lock_guard<std::mutex> guard(appData.lock);
    if (appData.holder.empty())
        return false;
    return isPathPrefix(full, appData.holder, L'/', true) && !isPathPrefix(full, appData.area, L'/', true);
}

bool OvFsMonitoredVolume::isInTrash(const OvString& relative) const
{
    // A file system's own trash lies at its top: ".Trash/<uid>" or
    // ".Trash-<uid>", of this user or another.
    const size_t slash = relative.find(L'/');
    // This test looks at the first path component alone: ".TRASH-1000/FILES/X" matches,
    // ".TRASHED/X" and "DOCS/.TRASH-1000/X" do not.
    const OvString top = slash == OvString::npos ? relative : relative.substr(0, slash);
    if (top == L".TRASH" || top.compare(0, 7, L".TRASH-") == 0)
        return true;
    return !m_homeTrash.empty() && isPathPrefix(relative, m_homeTrash, L'/', true);
}

bool OvFsMonitoredVolume::isPartExcluded(const OvString& relative) const
{
    if (OvFolderHelper::checkExcluded(relative) != OvFolderHelper::kNotExcluded)
        return true;
    if (isInTrash(relative))
        return true;
    // The area is a full path, hence the join; other volumes are spared that and the process-wide
    // mutex.
    if (m_appData) {
        OvString full;
        joinPath(m_key, relative, full, L'/');
        if (isInAppDataArea(full))
            return true;
    }
    return false;
}

bool OvFsMonitoredVolume::acceptEvent(OvFsEvent& event)
{
    // Both sides are judged before anything is stripped. A move from a synced folder into the
    // trash thus becomes a delete of the source, and a move out of the trash keeps its destination
    // alone.
    const bool dropSource = event.hasSrc() && isPartExcluded(event.src);
    const bool dropDestination = event.hasDst() && isPartExcluded(event.dst);
    if ((dropSource || dropDestination) && stripEventParts(event, dropSource, dropDestination))
        return false;
    return m_trie.acceptEvent(event);
}

void OvFsMonitoredVolume::handleFsEvent(OvFsEvent* event)
{
    // Each early return below deletes the event; release at the end hands it to the consolidator.
    std::unique_ptr<OvFsEvent> owned(event);
    if (!acceptEvent(*owned)) {
        OV_LOG(s_plog, 9, L"filtered event " << owned->describe());
        return;
    }
    OvString prefix = m_key;
    if (prefix.empty() || prefix.back() != L'/')
        prefix += L'/';
    // The listings cached for the folders the event changed are stale now.
    OvFsPathResolver& resolver = OvFsPathResolver::instance();
    // With key "/DATA/", source "DOCS/A" becomes "/DATA/DOCS/A" and the listing of "/DATA/DOCS" is
    // invalidated. This comes before the expected-event test because changes the engine made
    // itself leave listings stale too.
    if (owned->hasSrc()) {
        owned->src = prefix + owned->src;
        resolver.invalidateFolded(volumeParentOf(owned->src));
    }
    if (owned->hasDst()) {
        owned->dst = prefix + owned->dst;
        resolver.invalidateFolded(volumeParentOf(owned->dst));
    }
    if (m_filter->isExpected(*owned)) {
        OV_LOG(s_plog, 8, L"dropped expected event " << owned->describe());
        return;
    }
    m_consolidator.enqueue(owned.release());
}

void OvFsMonitoredVolume::onOverflow(const OvString&)
{
    OV_LOG(s_plog, 5, L"changes on \"" << m_key << L"\" were lost; its roots are scanned again");
    if (m_listener)
        m_listener->rescanVolume(m_key);
}

void OvFsMonitoredVolume::dump(OvAuditDump& dump) const
{
    dump.beginElement(L"volume");
    dump.addAttribute(L"path", m_key);
    dump.addAttribute(L"monitored", m_monitor->isRunning());
    if (m_appData)
        dump.addAttribute(L"appdata", L"true");
    dump.beginElement(L"volume_info");
    ovplatform::MountEntry mount;
    // Looked up by the real spelling, since the folded key need not exist on a case-sensitive
    // disk; a failed lookup writes err and the rest of the dump still follows.
    if (ovplatform::mountOf(ovToOsString(m_realKey), mount)) {
        dump.addAttribute(L"path", ovFromOsString(mount.mountPoint));
        dump.addAttribute(L"name", ovFromOsString(ovplatform::volumeLabel(mount)));
        dump.addAttribute(L"fs", ovFromOsString(mount.fsType));
        dump.addAttribute(L"sn", static_cast<uint64_t>(mount.device));
        uint32_t maxName = 0;
        if (ovplatform::maxNameLength(ovToOsString(m_realKey), maxName))
            dump.addAttribute(L"max_file_name", maxName);
        dump.addAttribute(L"flags", ovFromOsString(mount.options));
    } else {
        dump.addAttribute(L"err", L"the mount cannot be read");
    }
    dump.endElement();
    m_monitor->dump(dump);
    m_filter->dump(dump);
    m_consolidator.dump(dump);
    m_trie.dump(dump);
    dump.endElement();
}
