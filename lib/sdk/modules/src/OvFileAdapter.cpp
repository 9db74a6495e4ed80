#include "OvFileAdapter.h"

#include <exception>
#include <utility>

#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFileInfo.h"
#include "OvFileInfoImpl.h"
#include "OvFileModuleImpl.h"
#include "OvFileOp.h"
#include "OvFileReference.h"
#include "OvFileRequestListener.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvStorageManager.h"

namespace OVIMPL {

OvFileAdapter::OvFileAdapter(const OvString& key, const OvString& targetPath, OvResultSet* resultSet,
                             OV::OvFileRequestListener* listener, OvFileModuleImpl* module, bool keepExisting,
                             const OvPath& groupPath, const OvString& versionKey)
    : OvFileRefListener(nullptr), m_key(key), m_targetPath(targetPath), m_resultSet(resultSet), m_listener(listener),
      m_module(module), m_keepExisting(keepExisting), m_groupPath(groupPath), m_versionKey(versionKey)
{
}

OvFileAdapter::~OvFileAdapter() = default;

bool OvFileAdapter::deliverTo(OvFileGroup& group, const OvString& versionKey, OvString& localPath)
{
    const OvFileInfo* info = group.getFileInfo(versionKey);
    OvPath cached;
    if (!info || info->getStorageKey().empty() || OvStorageManager::storageKeyToPath(info->getStorageKey(), cached) != 0) {
        OV_LOG(OvFileModuleImpl::s_plog, 5, L"requestFile: " << m_key << L" has no cached file");
        return false;
    }
    if (m_targetPath.empty()) {
        localPath = cached.getPath();
        return true;
    }
    const int status = OvFileOp::copy(cached.getPath(), m_targetPath, !m_keepExisting, true);
    // An existing target the program asked to keep is the file it wants.
    if (status != 0 && !(m_keepExisting && status == 17)) {
        OV_LOG(OvFileModuleImpl::s_plog, 5,
               L"requestFile: copying " << cached.getPath() << L" to " << m_targetPath << L" failed with status "
                                        << status);
        return false;
    }
    localPath = m_targetPath;
    return true;
}

void OvFileAdapter::handleFileRef(std::unique_ptr<OvFileReference> reference)
{
    OvFileGroup& group = reference->getGroup();
    const OvString versionKey = reference->getKey();
    OvString localPath;
    bool delivered = false;
    try {
        delivered = deliverTo(group, versionKey, localPath);
    } catch (const OvException& e) {
        OV_LOG(OvFileModuleImpl::s_plog, 5, L"requestFile: " << m_key << L": " << e);
    } catch (const std::exception& e) {
        OV_LOG(OvFileModuleImpl::s_plog, 5, L"requestFile: " << m_key << L": " << e.what());
    }
    // The request is over before the program hears of it: asked again from
    // its callback, or just after, the version is a new request rather than
    // "already downloading". The module disposes of this adapter on another
    // thread, which waits for this callback to return.
    m_module->removeAdapter(m_key, true);
    if (delivered) {
        try {
            // The program may save the group from its callback.
            group.setResultSet(m_resultSet);
            OvFileGroupImpl file(&group);
            OvFileInfoImpl version(group.getFileInfo(versionKey), versionKey);
            m_listener->requestComplete(&file, &version, localPath.c_str());
        } catch (const OvException& e) {
            OV_LOG(OvFileModuleImpl::s_plog, 5, L"requestFile: " << m_key << L": " << e);
        } catch (const std::exception& e) {
            OV_LOG(OvFileModuleImpl::s_plog, 5, L"requestFile: " << m_key << L": " << e.what());
        }
    } else {
        m_listener->handleError(OV::OvFileRequestListener::OV_REQUEST_FAILED);
    }
    reference->release();
    reference.reset();
}

void OvFileAdapter::handleError(std::unique_ptr<OvFileGroup>, const OvString&) { fail(); }

void OvFileAdapter::fail()
{
    // Freed first, as on completion.
    m_module->removeAdapter(m_key, true);
    m_listener->handleError(OV::OvFileRequestListener::OV_REQUEST_FAILED);
}

} // namespace OVIMPL
