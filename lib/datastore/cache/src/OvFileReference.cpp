/*
 * Holds a file group and a version key, and gives the version's cache reference back once. release
 * does the work, and the destructor calls it if the reference is still held.
 */
#include "OvFileReference.h"

#include "OvException.h"
#include "OvFileCacheManager.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLog.h"

namespace {
OvLogger* fileReferenceLog()
{
    static OvLogger* const log = ovGetLogger(L"datastore.file.reference");
    return log;
}
} // namespace

OvFileReference::OvFileReference(std::unique_ptr<OvFileGroup> group, const OvString& key)
    : m_group(std::move(group)), m_key(key)
{
    // Remembered so that release can still name the cache once the version has left the group. It
    // reads m_group because the parameter has been moved from.
    if (const OvFileInfo* info = m_group ? m_group->getFileInfo(m_key) : nullptr)
        m_cacheName = info->getCacheName();
}

OvFileReference::~OvFileReference()
{
    if (!m_held)
        return;
    try {
        // An exception leaving a destructor would end the process, so an OvException is only
        // logged.
        release();
    } catch (const OvException& e) {
        OV_LOG(fileReferenceLog(), 5, L"releasing a file reference: " << e);
    }
}

void OvFileReference::release()
{
    if (!m_held)
        return;
    OvString cacheName = m_cacheName;
    if (const OvFileInfo* info = m_group ? m_group->getFileInfo(m_key) : nullptr) {
        cacheName = info->getCacheName();
    } else {
        // The version left its group after the reference was made: its
        // entry must still lose this reference, or it could never be evicted.
        OV_LOG(fileReferenceLog(), 8, L"release: version " << m_key
                                      << L" has left its group; dropping the reference to cache " << cacheName);
    }
    // Cleared before the manager is called, so that a throw there cannot lead to a second removal
    // from the destructor.
    m_held = false;
    if (!cacheName.empty() && cacheName != OvFileInfo::kCacheNone && m_group)
        OvFileCacheManager::instance().removeReference(m_group->getPath(), m_key, cacheName);
}
