#include "OvLogRequestModuleImpl.h"

#include <cstdint>

#include "OvDatastoreSession.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvLogRequest.h"
#include "OvLogRequestListener.h"
#include "OvLoginManager.h"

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
    OvLogRequest request;
    request.setPath(OvPath(recordPath));
    request.setWorkspaceId(workspaceId ? workspaceId : L"");
    request.setPending(false);
    request.setAuditToo(false);
    const int32_t status = m_session->saveObject(request, 0);
    if (status != 0) {
        // Level 5 lines start with the source file and line.
        OV_LOG(log(), 5, L"saving log request " << recordPath << L" failed with " << status);
    }
}

} // namespace OVIMPL
