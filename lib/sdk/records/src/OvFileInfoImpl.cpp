/*
 * Shows the program one version of a file: sizes, times, upload priority, where it came from and
 * where its bytes lie locally. The calls read or write the wrapped version directly, except for
 * the local path, which is worked out from the storage key on each request.
 */
#include "OvFileInfoImpl.h"

#include "OvApiText.h"
#include "OvException.h"
#include "OvFileInfo.h"
#include "OvPath.h"
#include "OvStorageManager.h"

namespace OVIMPL {

int64_t OvFileInfoImpl::getTotalSize() { return m_info->getTotalSize(); }

int64_t OvFileInfoImpl::getLocalSize() { return m_info->getLocalSize(); }

int64_t OvFileInfoImpl::getLastModified() { return m_info->getLastModified(); }

int OvFileInfoImpl::getUploadPriority() { return static_cast<int>(m_info->getUploadPriority()); }

void OvFileInfoImpl::setUploadPriority(int priority) { m_info->setUploadPriority(static_cast<uint32_t>(priority)); }

bool OvFileInfoImpl::hasLocalCopy() { return m_info->haveLocalCopy(); }

bool OvFileInfoImpl::isPresentOnServer() { return m_info->isPresentOnServer(); }

wchar_t* OvFileInfoImpl::getCachePath()
{
    // Either a cache name or a local copy is enough to go on; null is returned at once only when
    // both are missing.
    if (m_info->getCacheName() == ::OvFileInfo::kCacheNone && !m_info->haveLocalCopy())
        return nullptr;
    try {
        OvPath path;
        if (OvStorageManager::storageKeyToPath(m_info->getStorageKey(), path) != 0 || path.getPath().empty())
            return nullptr;
        return newApiText(path.getPath());
    } catch (...) {
        // Nothing may cross the interface; a key that does not parse has no
        // local path.
        return nullptr;
    }
}

wchar_t* OvFileInfoImpl::getOriginWorkspace() { return newApiText(m_info->getOriginWorkspace().getPath()); }

} // namespace OVIMPL
