#include "OvLogRequestModuleImpl.h"

#include <cstdint>
#include <memory>

#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvLogRequest.h"
#include "OvLogRequestListener.h"
#include "OvLoginManager.h"
#include "OvPath.h"

namespace OVIMPL {

OvLogger* OvLogRequestModuleImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.OvLogRequestModuleImpl");
    return log;
}

OvDsId OvLogRequestModuleImpl::watchedPath() const
{
    OvDsId path;
    return OvDsIdManager::instance().getWorkingDsId(OvLoginManager::instance().getBucketId(), path);
}

void OvLogRequestModuleImpl::handleObject(OvDatastoreObject* object)
{
    const auto* request = dynamic_cast<const OvLogRequest*>(object);
    if (!request) {
        return;
    }
    OV_LOG(log(), 6, L"OvLogRequestModuleImpl::handleLogRequest");
    if (!m_listener) {
        return;
    }
    if (!m_ready) {
        m_ready = true;
        m_listener->logRequestsReady();
    }
    m_listener->handleLogRequest(request->getPath().c_str(), request->getWorkspaceId().c_str(),
                                 request->isPending(), request->isAuditToo());
}

void OvLogRequestModuleImpl::logSent(const wchar_t* recordPath, const wchar_t* workspaceId)
{
    if (!m_session || !recordPath) {
        OV_LOG(log(), 5, L"OvLogRequestModuleImpl: logSent without a session or a request path");
        return;
    }
    // The stored request is changed, not replaced: a request built afresh
    // leaves "pending" and "auditToo" out at false, and a save without them
    // leaves the service's true values in place, so the service would keep
    // asking for the log.
    OvLogRequest built;
    OvLogRequest* request = &built;
    std::unique_ptr<OvDatastoreObject> stored;
    if (m_session->getObject(stored, OvPath(recordPath)) == 0) {
        if (auto* found = dynamic_cast<OvLogRequest*>(stored.get()))
            request = found;
    }
    request->setPath(OvPath(recordPath));
    request->setWorkspaceId(workspaceId ? workspaceId : L"");
    request->setPending(false);
    request->setAuditToo(false);
    const int32_t status = m_session->saveObject(*request, 0);
    if (status != 0) {
        // Level 5 lines start with the source file and line.
        OV_LOG(log(), 5, L"saving log request " << recordPath << L" failed with " << status);
    }
}

} // namespace OVIMPL
