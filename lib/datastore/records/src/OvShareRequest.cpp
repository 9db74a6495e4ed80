/*
 * Holds the requests that change sharing on a group of collections. The base class keeps the
 * target paths and a status, and a derived class names the list that its targets join as members,
 * then adds its own fields. addTargetPath and removeTargetPath keep the path list and the
 * memberships in step, so targets should be changed through them. When a request is saved or
 * loaded, the base fields go first and the derived ones follow.
 */
#include "OvShareRequest.h"

#include <algorithm>

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"
#include "OvRecordLists.h"

namespace {
OvObjectFactoryT<OvShareRequestBase> s_baseFactory(L"OvShareRequestBase", L"OvDatastoreObject");
OvObjectFactoryT<OvShareListAddRequest> s_addFactory(L"OvShareListAddRequest", L"OvShareRequestBase");
OvObjectFactoryT<OvShareListRmvRequest> s_rmvFactory(L"OvShareListRmvRequest", L"OvShareRequestBase");
OvObjectFactoryT<OvPermSetUpdateRequest> s_updateFactory(L"OvPermSetUpdateRequest", L"OvShareRequestBase");
OvObjectFactoryT<OvShareUpdateNotificationRequest> s_notifyFactory(L"OvShareUpdateNotificationRequest",
                                                                   L"OvShareRequestBase");
} // namespace

// Without a list name the request records its targets but creates no memberships.
OvShareRequestBase::OvShareRequestBase() : m_statusCode(0) {}

OvShareRequestBase::OvShareRequestBase(const OvString& listName) : m_listName(listName), m_statusCode(0) {}

void OvShareRequestBase::exchange(OvExchangeContext& context)
{
    OvDatastoreObject::exchange(context);
    OvRecordExchangeT<uint32_t>::exchange(m_statusCode, "status_code", context);
    OvRecordExchangeT<OvString>::exchange(m_statusText, "status_txt", context);
    // The paths are required: a record whose col_paths cannot be read is not accepted as a
    // request. Saving writes the field even when there are no targets.
    if (context.isLoad())
        ovRequireField(ovReadPathList(*context.record, "col_paths", m_targetPaths), "col_paths");
    else
        ovWritePathList(*context.record, "col_paths", m_targetPaths);
}

// The path is recorded in any case. The membership is added only when the request has a list and
// is not yet a member there, so a repeated call does not join twice.
void OvShareRequestBase::addTargetPath(const OvPath& path)
{
    m_targetPaths.push_back(path);
    if (!m_listName.empty() && !findMembership(path, m_listName, false))
        addMembership(path, m_listName, 0, false);
}

void OvShareRequestBase::removeTargetPath(const OvPath& path)
{
    // A path that is not a target returns before any membership is touched.
    const auto found = std::find(m_targetPaths.begin(), m_targetPaths.end(), path);
    if (found == m_targetPaths.end())
        return;
    // An empty name would match the request's memberships in every vector of
    // that collection; a request without a list joined none.
    if (!m_listName.empty())
        removeMembership(m_listName, path);
    m_targetPaths.erase(found);
}

// The name given to the base is the list that each target path joins; removal requests and
// permission updates use lists of their own.
OvShareListAddRequest::OvShareListAddRequest() : OvShareRequestBase(L"pending_shares"), m_sendEmail(false) {}

void OvShareListAddRequest::exchange(OvExchangeContext& context)
{
    OvShareRequestBase::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_recipName, "recip_name", context);
    OvRecordExchangeT<OvString>::exchange(m_permSetKey, "permset_key", context);
    OvRecordExchangeT<bool>::exchange(m_sendEmail, "send_email", context);
    OvRecordExchangeT<OvString>::exchange(m_emailMsg, "email_msg", context);
}

OvShareListRmvRequest::OvShareListRmvRequest() : OvShareRequestBase(L"pending_unshares") {}

void OvShareListRmvRequest::exchange(OvExchangeContext& context)
{
    OvShareRequestBase::exchange(context);
    OvRecordExchangeT<OvString>::exchange(m_recipName, "recip_name", context);
    OvRecordExchangeT<OvString>::exchange(m_permSetKey, "permset_key", context);
}

OvPermSetUpdateRequest::OvPermSetUpdateRequest() : OvShareRequestBase(L"pending_access_updates") {}

void OvPermSetUpdateRequest::exchange(OvExchangeContext& context)
{
    OvShareRequestBase::exchange(context);
    // The permission sets go through a pair of helpers that must agree on the stored form, so
    // change both together.
    if (context.isLoad())
        ovLoadPermSetMap(*context.record, m_permSets);
    else
        ovSavePermSetMap(*context.record, m_permSets);
}

// Uses the base constructor without a list name, so adding a target to a notification only records
// the path.
OvShareUpdateNotificationRequest::OvShareUpdateNotificationRequest() : m_ccSender(false) {}

void OvShareUpdateNotificationRequest::exchange(OvExchangeContext& context)
{
    OvShareRequestBase::exchange(context);
    OvRecordExchangeT<bool>::exchange(m_ccSender, "cc_sender", context);
    OvRecordExchangeT<OvString>::exchange(m_emailBody, "email_body", context);
    OvRecordExchangeT<OvString>::exchange(m_permSetKey, "permset_key", context);
}
