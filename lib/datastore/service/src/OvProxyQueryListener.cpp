#include "OvProxyQueryListener.h"

#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRelayProtocol.h"
#include "OvRemoteQueryResult.h"
#include "OvTaskGroup.h"
#include "OvVolumeRelayServer.h"

OvLogger* OvProxyQueryListener::s_plog = ovGetLogger(L"datastore.volumerelayserver");

OvProxyQueryListener::OvProxyQueryListener(uint32_t queryId, OvDatastoreSession* session,
                                           OvVolumeRelayServer* channel)
    : OvQueryListener(session), m_queryId(queryId), m_channel(channel)
{
}

OvProxyQueryListener::~OvProxyQueryListener() { cancel(); }

void OvProxyQueryListener::relay(const OvRemoteQueryResult& result)
{
    OV_LOG_NOPOS(s_plog, 8, L"RELAYING QUERY RESULT to query ID " << m_queryId);
    // An initial result with another callback of this listener queued
    // behind it is left in the connection's queue, up to kMaxHeld of them:
    // that callback, which relays too, sends them along with its own. A page
    // of results then leaves in writes of kMaxHeld instead of one a record,
    // the peer parsing each part while the next is packed; the last of the
    // initial results goes at once. The group holds the running callback
    // until it returns: more than one is a follower. Changes after "updates
    // complete" each go at once, as before: a peer waits for each.
    const bool hold = !m_complete && m_held + 1 < kMaxHeld && getTaskGroup()->getNumTasks() > 1;
    m_held = hold ? m_held + 1 : 0;
    m_channel->sendReply(result, OvRelayProtocol::kQueryResult, m_queryId, !hold);
}

void OvProxyQueryListener::relayRecord(int32_t kind, std::unique_ptr<OvRecord> record,
                                       std::unique_ptr<OvRecordChanges> changes, bool moreComing)
{
    m_channel->dropPeerLocalFields(record.get(), OvRelayProtocol::kQueryResult);
    std::unique_ptr<OvRemoteQueryResult> result;
    try {
        result = std::make_unique<OvRemoteQueryResult>(kind, std::move(record), std::move(changes), moreComing);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 3, L"query " << m_queryId << L" result without change id: " << e);
        result = std::make_unique<OvRemoteQueryResult>(OvRelayProtocol::RESULT_ERROR);
    }
    relay(*result);
}

void OvProxyQueryListener::handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                                        bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleUpdate " << record.get());
    relayRecord(OvRelayProtocol::RESULT_UPDATE, std::move(record), std::move(changes), moreComing);
}

void OvProxyQueryListener::handleRemove(std::unique_ptr<OvRecord> record, bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleRemove " << record.get());
    relayRecord(OvRelayProtocol::RESULT_REMOVE, std::move(record), nullptr, moreComing);
}

void OvProxyQueryListener::handleAccessRevoked(const OvPath& path, int64_t chid, bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleAccessRevoked: " << path);
    OvRemoteQueryResult result(OvRelayProtocol::RESULT_ACCESS_REVOKED);
    result.setPath(path);
    result.setChid(chid);
    result.setMoreComing(moreComing);
    relay(result);
}

void OvProxyQueryListener::handleFailTestSpec(std::unique_ptr<OvRecord> record,
                                              std::unique_ptr<OvRecordChanges> changes)
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleFailTestSpec" << record.get());
    relayRecord(OvRelayProtocol::RESULT_FAIL_TEST_SPEC, std::move(record), std::move(changes), false);
}

void OvProxyQueryListener::handleAclUpdate()
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleAclUpdate");
    relay(OvRemoteQueryResult(OvRelayProtocol::RESULT_ACL_UPDATE));
}

void OvProxyQueryListener::updatesComplete()
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::updatesComplete");
    m_complete = true;
    relay(OvRemoteQueryResult(OvRelayProtocol::RESULT_UPDATES_COMPLETE));
}

void OvProxyQueryListener::handleReopening()
{
    OV_LOG_NOPOS(s_plog, 8, L"OvProxyQueryListener::handleReopening");
    relay(OvRemoteQueryResult(OvRelayProtocol::RESULT_REOPENING));
}

void OvProxyQueryListener::handleError()
{
    OV_LOG_NOPOS(s_plog, 6, L"received asyncronous error");
    relay(OvRemoteQueryResult(OvRelayProtocol::RESULT_ERROR));
}
