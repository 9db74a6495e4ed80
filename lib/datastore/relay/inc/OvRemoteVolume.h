// The volume whose records live on the service: every operation travels as
// a relay request over one of a fixed number of relay client channels, all
// connected to one server address. A caller's requests go on the channel of
// its session number (modulo the channel count), so that one session's
// requests stay in order while sessions spread over the channels. Blocking
// forms wait for the service's reply (never on an event-loop thread: there
// they fail at once with status 3); their results are delivered on
// OvRemoteVolTaskMgr, so that they never wait behind the blocked callers.
//
// Created and configured (server address, volume id) by its owner, then
// connected; any thread may call it. The channel-up flags are touched only
// by the status tasks, which run one at a time on the volume's task group.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvServerAddr.h"
#include "OvVolume.h"

class OvLogger;
class OvTaskGroup;
class OvVolumeRelayClient;

class OvRemoteVolume : public OvVolume {
public:
    // channelCount relay clients (at least one).
    explicit OvRemoteVolume(uint32_t channelCount);
    // Deletes the relay clients, then the task group.
    ~OvRemoteVolume() override;

    void setServerAddr(const OvServerAddr& address) { m_serverAddr = address; }
    const OvServerAddr& getServerAddr() const { return m_serverAddr; }
    void setVolumeId(uint32_t volumeId) { m_volumeId = volumeId; }
    // The server is a volume server of the service this process is part of
    // (a configured remote volume): the records it sends keep the fields
    // local to one computer, which the service's own roles keep on it. Off
    // by default: a client takes none of them from its service.
    void setSharesLocalFields(bool shares) { m_sharesLocalFields = shares; }
    bool sharesLocalFields() const { return m_sharesLocalFields; }
    uint32_t getChannelCount() const { return static_cast<uint32_t>(m_channels.size()); }
    OvVolumeRelayClient& getChannel(uint32_t index) { return *m_channels[index]; }
    // The channel of a session: its number, taken as unsigned, modulo count.
    static uint32_t channelIndex(int32_t sessionNumber, uint32_t count);

    // Starts the status tasks and connects every channel to the server
    // address (reconnecting on loss, sharing a connection, after a delay).
    void connect(bool reconnectOnLoss, bool shared, int delaySeconds);
    // Closes every channel and its connection, without retries.
    void closeChannels();

    // Queued by a relay client when it opens or loses its connection. The
    // monitor agent hears "up" when the last channel comes up and "down" when
    // the first one goes down.
    void postChannelStatus(OvVolumeRelayClient* channel, bool connected);
    // Returns once the status changes queued so far have been handled.
    void waitForChannelStatus();

    bool isLocal() const override { return false; }
    bool isPersistent() const override { return true; }
    uint32_t getVolumeId() const override { return m_volumeId; }
    int64_t getBucketChangeId(const OvAuthToken& token, int32_t bucket) override;
    // Not supported over the relay: 3, nothing sent.
    OvVolumeStatus reserveDsId(const OvAuthToken& token, int32_t bucket, OvDsId& out) override;
    OvVolumeStatus getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    void getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener) override;
    OvVolumeStatus removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                uint32_t deletionFlags) override;
    void removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                      uint32_t flags, uint32_t deletionFlags) override;
    // On failure the caller's record stays as it was.
    OvVolumeStatus saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags) override;
    void saveRecord(const OvAuthToken& token, const OvRecord& record, OvDatastoreResponseListener* listener,
                    uint32_t flags) override;
    // A reply that is not a counter record is a system error (3, no record).
    OvVolumeStatus incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                               std::unique_ptr<OvRecord>& out) override;
    void incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                     OvDatastoreResponseListener* listener) override;
    void cancelRequest(OvDatastoreResponseListener* listener) override;
    // Runs a one-spec query through a session of its own (which finds the
    // volume of the path): 0 and the first match, 1 none, 3 a failed query.
    OvVolumeStatus getObjectWithTest(const OvAuthToken& token, const OvObjectType& type, const OvTestOp& testOp,
                                     const OvDsId& path, std::unique_ptr<OvRecord>& out) override;
    OvVolumeStatus getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count) override;
    // Blocks until the whole result has reached the query's listener; 3 when
    // the execution failed or the channel failed first.
    OvVolumeStatus executeQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus openQuery(const OvAuthToken& token, OvQuery& query) override;
    OvVolumeStatus closeQuery(const OvAuthToken& token, OvQuery& query) override;

    static OvLogger* s_plog;
    static OvLogger* s_pperf;

private:
    friend class OvRVolChannelStatusTask;

    OvVolumeRelayClient& channelFor(const OvAuthToken& token);
    // Runs on the task group.
    void channelStatus(OvVolumeRelayClient* channel, bool connected);

    std::vector<std::unique_ptr<OvVolumeRelayClient>> m_channels;
    std::vector<bool> m_channelUp;
    uint32_t m_volumeId = 0;
    // Set before connecting, read by the channels' reply threads.
    bool m_sharesLocalFields = false;
    OvServerAddr m_serverAddr;
    std::unique_ptr<OvTaskGroup> m_taskGroup;
};
