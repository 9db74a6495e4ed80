// Waits for the datastore result of one relayed get, save, remove or counter
// request and sends it back to the peer as that request's reply. Enters
// itself into its channel's pending table when made and leaves it when
// deleted; it deletes itself once the reply is sent, or the channel deletes it
// when it closes first. Its callbacks run on the channel's result group, or,
// for a result the volume gave within the request's own call, on the request
// task that issued it.
#pragma once

#include <cstdint>
#include <memory>

#include "OvDatastoreResponseListener.h"
#include "OvString.h"

class OvDatastoreSession;
class OvLogger;
class OvVolumeRelayServer;

class OvDsRelayListener : public OvDatastoreResponseListener {
public:
    // operation: the request's type name, which the reply carries.
    OvDsRelayListener(const OvString& operation, OvVolumeRelayServer* channel, uint32_t msgId,
                      std::unique_ptr<OvDatastoreSession> session);
    // Leaves the pending table, then deletes the session.
    ~OvDsRelayListener() override;

    void handleGetResponse(std::unique_ptr<OvRecord> record, uint32_t status) override;
    void handleSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status) override;
    void handleRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status) override;
    void handleIncrObject(std::unique_ptr<OvDatastoreObject> counter, uint32_t status) override;

    // Replies with the record (may be none) and the status, then deletes
    // the listener.
    void relay(std::unique_ptr<OvRecord> record, uint32_t status);
    // Replies with the counter's record (may be none) and the status, then
    // deletes the listener.
    void handleIncrCounterResponse(std::unique_ptr<OvDatastoreObject> counter, uint32_t status);

    OvDatastoreSession& getSession() { return *m_session; }

    static OvLogger* s_plog;

private:
    // After the reply: forgets the answered request's volume, then deletes
    // the listener.
    void finish();

    OvVolumeRelayServer* m_channel; // not owned
    uint32_t m_msgId;
    OvString m_operation;
    std::unique_ptr<OvDatastoreSession> m_session;
};
