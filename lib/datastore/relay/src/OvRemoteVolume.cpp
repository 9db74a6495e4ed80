/*
 * Presents a volume whose data lives on a server, reached over one or more relay channels. The
 * session number in the token picks the channel, so the requests of one session share one.
 * Asynchronous calls hand the request to that channel and answer through a listener; most blocking
 * forms issue the same call with a local listener and wait on it. Channels report going up or down
 * through a serial task group, and the volume turns these reports into a single status for the
 * platform monitor.
 */
#include "OvRemoteVolume.h"

#include <utility>

#include "OvBlockingWait.h"
#include "OvConnection.h"
#include "OvConnectionRef.h"
#include "OvCountdown.h"
#include "OvDatastoreResponseListener.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvLog.h"
#include "OvObjectType.h"
#include "OvPlatformMonitorAgent.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvRemoteVolTaskMgr.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvTestOp.h"
#include "OvVolumeRelayClient.h"

OvLogger* OvRemoteVolume::s_plog = ovGetLogger(L"datastore.remotevolume");
OvLogger* OvRemoteVolume::s_pperf = ovGetLogger(L"perf.datastore.remotevolume");

// A channel came up or went down; run on the volume's serial task group.
class OvRVolChannelStatusTask : public OvTask {
public:
    OvRVolChannelStatusTask(OvRemoteVolume& volume, OvVolumeRelayClient* channel, bool connected,
                            OvTaskManager* manager)
        : OvTask(0, manager), m_volume(volume), m_channel(channel), m_connected(connected)
    {
    }
    // Runs on the task group and not on the thread that reported the change, so m_channelUp is
    // changed by one task at a time.
    void execute() override { m_volume.channelStatus(m_channel, m_connected); }

private:
    OvRemoteVolume& m_volume;
    // Compared with the volume's own channels and not dereferenced, so a pointer that matches none
    // of them does no harm.
    OvVolumeRelayClient* m_channel;
    bool m_connected;
};

namespace {

constexpr OvVolumeStatus kRemoteVolumeSystemError = OvVolume::VOL_STATUS_SYSTEM_ERROR;

// Waits for the one result of a blocking wrapper's request; delivered on
// OvRemoteVolTaskMgr.
class OvDsBlockingListener : public OvDatastoreResponseListener {
public:
    OvDsBlockingListener() : OvDatastoreResponseListener(OvRemoteVolTaskMgr::instance()) {}
    // Cancels while the latch and the result fields still exist, because a delivery writes to
    // them.
    ~OvDsBlockingListener() override { cancel(); }

    // All four kinds of answer end in store, so one listener class serves every blocking wrapper.
    void handleGetResponse(std::unique_ptr<OvRecord> record, uint32_t status) override { store(std::move(record), status); }
    void handleSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status) override { store(std::move(record), status); }
    void handleRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status) override
    {
        store(std::move(record), status);
    }
    void handleIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status) override
    {
        store(std::move(counter), status);
    }

    // Issues the request through issue and waits for its result.
    template <class Issue>
    void run(OvRemoteVolume& volume, Issue issue)
    {
        setRequestSource(&volume);
        {
            // Opens the delivery gate once the request is issued, also when
            // issuing throws.
            std::unique_ptr<OvCountdownGuard> gate = beginRequest();
            // The overload that takes a listener is called here; it may answer at once, for
            // example when it refuses a path.
            issue(this);
        }
        // Must stay outside the block above: the gate opens when that block ends, and a wait
        // inside it would hold back the very delivery it waits for.
        m_done.wait();
    }

    std::unique_ptr<OvRecord> record;
    uint32_t status = kRemoteVolumeSystemError;

private:
    void store(std::unique_ptr<OvRecord> result, uint32_t resultStatus)
    {
        // Both result fields are written before the count goes down, so the waiting thread finds
        // them complete when it wakes.
        record = std::move(result);
        status = resultStatus;
        m_done.countDown();
    }

    // Starts at 1 because a single answer ends the wait.
    OvCountdown m_done{1};
};

// Keeps the first object a one-off query matches.
class OvRVBlockingListener : public OvQueryListener {
public:
    explicit OvRVBlockingListener(OvTaskManagerProvider* session) : OvQueryListener(session) {}
    ~OvRVBlockingListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>, bool) override
    {
        // Later matches are dropped, but they still set the status to OK.
        if (!object)
            object = std::move(record);
        status = OvVolume::VOL_STATUS_OK;
    }
    // Completion without any update leaves the status at its initial NOT_FOUND.
    void updatesComplete() override { release(); }
    void handleError() override
    {
        OV_LOG(OvRemoteVolume::s_plog, 5, L"getObjectWithTest: query error");
        // Replaces the status even when an object was already kept.
        status = kRemoteVolumeSystemError;
        release();
    }
    void release()
    {
        // The first of completion and error takes the count from 1 to 0; a later call finds 0 and
        // leaves it alone.
        if (latch.getCount() > 0)
            latch.countDown();
    }

    std::unique_ptr<OvRecord> object;
    uint32_t status = OvVolume::VOL_STATUS_NOT_FOUND;
    OvCountdown latch{1};
};

// Only absolute paths travel: the server would read any other against a
// base of its own choosing. A refused path is answered at once.
bool usablePath(const OvDsId& path)
{
    if (!path.isEmpty() && path.isAbsolute())
        return true;
    OV_LOG(OvRemoteVolume::s_plog, 5, L"Bad path " << path.getPath());
    return false;
}

// The start of every blocking form: refused (3) on an event-loop thread.
bool mayBlock(const wchar_t* what)
{
    if (OvBlockingWait::mayBlock())
        return true;
    OV_LOG(OvRemoteVolume::s_plog, 5, what << L" called on an event-loop thread");
    return false;
}

} // namespace

OvRemoteVolume::OvRemoteVolume(uint32_t channelCount)
{
    // At least one channel must exist, since channelFor indexes the vector without a check of its
    // own.
    if (channelCount == 0)
        channelCount = 1;
    for (uint32_t i = 0; i < channelCount; ++i)
        m_channels.push_back(std::make_unique<OvVolumeRelayClient>(this));
    // Every channel counts as down until its first status task says otherwise.
    m_channelUp.assign(channelCount, false);
    m_taskGroup = std::make_unique<OvTaskGroup>(nullptr, true, true);
}

OvRemoteVolume::~OvRemoteVolume()
{
    // A listener going meanwhile cancels its request here no more, so none
    // reaches a channel that is being destroyed.
    retire();
    // No status task may run on a half-destroyed volume.
    m_taskGroup->stop();
    // The channels go while the group object still exists: a channel that reports its loss as it
    // closes calls postChannelStatus, which uses the group.
    m_channels.clear();
    m_taskGroup.reset();
}

uint32_t OvRemoteVolume::channelIndex(int32_t sessionNumber, uint32_t count)
{
    // The cast keeps the index in range for negative numbers too: with 4 channels, session 7 gives
    // 3, and session -1 becomes 4294967295 and also gives 3.
    return count == 0 ? 0 : static_cast<uint32_t>(sessionNumber) % count;
}

OvVolumeRelayClient& OvRemoteVolume::channelFor(const OvAuthToken& token)
{
    // The choice depends on the session number alone, so a query is closed on the same channel
    // that opened it and holds its entry.
    return *m_channels[channelIndex(token.getSessionNumber(), getChannelCount())];
}

void OvRemoteVolume::connect(bool reconnectOnLoss, bool shared, int delaySeconds)
{
    // Started before the channels, so that the status tasks they post have a running group to go
    // to.
    m_taskGroup->start();
    for (auto& channel : m_channels) {
        channel->setLoginOverride(nullptr);
        channel->connect(m_serverAddr, reconnectOnLoss, shared, delaySeconds);
    }
    // The volume counts as open without a look at which channels are up; that news comes through
    // postChannelStatus.
    setOpen(true);
}

void OvRemoteVolume::closeChannels()
{
    for (auto& channel : m_channels) {
        OV_LOG(s_plog, 8, L"closeChannels: closing connection");
        // This reference keeps the connection at hand after the channel has let go of it, for the
        // final close below.
        OvConnectionRef connection = channel->getConnection();
        channel->close(nullptr, true);
        // A closed channel keeps no pointer to a connection that goes now.
        channel->setConnection(nullptr);
        if (connection)
            connection->closeWithoutRetry();
    }
}

void OvRemoteVolume::postChannelStatus(OvVolumeRelayClient* channel, bool connected)
{
    // The task refers to this volume, which is why the destructor stops the group before anything
    // is torn down.
    m_taskGroup->addTask(new OvRVolChannelStatusTask(*this, channel, connected, m_taskGroup->getManager()));
}

// Returns once the status changes posted so far have been handled.
void OvRemoteVolume::waitForChannelStatus() { m_taskGroup->waitForAllTasks(); }

void OvRemoteVolume::channelStatus(OvVolumeRelayClient* channel, bool connected)
{
    // Finds the channel's position by pointer; a channel that is not in the list is ignored.
    size_t index = 0;
    while (index < m_channels.size() && m_channels[index].get() != channel)
        ++index;
    if (index == m_channels.size())
        return;
    OvPlatformMonitorAgent& agent = OvPlatformMonitorAgent::instance();
    m_channelUp[index] = connected;
    // With 3 channels, the first two to come up leave 2 and then 1 down and report nothing; the
    // third leaves 0 and reports up. The first loss then makes it 1 and reports down, and a second
    // loss makes it 2 and stays silent.
    size_t down = 0;
    for (bool up : m_channelUp)
        down += up ? 0 : 1;
    // Up once the last channel is up; down as soon as the first one is down.
    if (connected && down == 0)
        agent.notifyRemoteVolumeStatus(m_serverAddr.getHost(), m_serverAddr.getPort(), true);
    else if (!connected && down == 1)
        agent.notifyRemoteVolumeStatus(m_serverAddr.getHost(), m_serverAddr.getPort(), false);
}

// --- record operations -------------------------------------------------------------

int64_t OvRemoteVolume::getBucketChangeId(const OvAuthToken& token, int32_t bucket)
{
    OV_LOG(s_pperf, 7, L"getBucketChangeId " << bucket);
    // Blocks for the answer, though for a limited time, and yields kUnknownChangeId when none can
    // be had.
    return channelFor(token).getBucketChid(token, bucket);
}

// Ids cannot be reserved through this volume: the call fails at once and leaves the id argument as
// it was.
OvVolumeStatus OvRemoteVolume::reserveDsId(const OvAuthToken&, int32_t, OvDsId&) { return kRemoteVolumeSystemError; }

void OvRemoteVolume::getRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener)
{
    OV_LOG(s_pperf, 8, L"getRecord " << path.getPath());
    // The refusal is posted to the listener like a real answer, so a blocking wrapper that waits
    // on that listener is released as well.
    if (!usablePath(path)) {
        if (listener)
            listener->postGetResponse(nullptr, kRemoteVolumeSystemError);
        return;
    }
    channelFor(token).getRecord(listener, token, path);
}

void OvRemoteVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, OvDatastoreResponseListener* listener,
                                  uint32_t flags, uint32_t deletionFlags)
{
    OV_LOG(s_pperf, 8, L"removeRecord" << path.getPath());
    // Answered with the remove form of the post, so the listener hears of it in the handler it
    // expects.
    if (!usablePath(path)) {
        if (listener)
            listener->postRemoveResponse(nullptr, kRemoteVolumeSystemError);
        return;
    }
    channelFor(token).removeRecord(token, listener, path, flags, deletionFlags);
}

void OvRemoteVolume::saveRecord(const OvAuthToken& token, const OvRecord& record,
                                OvDatastoreResponseListener* listener, uint32_t flags)
{
    OV_LOG(s_pperf, 8, L"saveRecord " << record.getObjectType().getName());
    // There is no path argument to check here; the record goes to the channel as it is.
    channelFor(token).saveRecord(token, listener, record, flags);
}

void OvRemoteVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal, int64_t incrAmnt,
                                 OvDatastoreResponseListener* listener)
{
    OV_LOG(s_pperf, 8, L"incrCounter " << path.getPath());
    if (!usablePath(path)) {
        if (listener)
            listener->postIncrResponse(nullptr, kRemoteVolumeSystemError);
        return;
    }
    channelFor(token).incrCounter(listener, token, path, initVal, incrAmnt);
}

void OvRemoteVolume::cancelRequest(OvDatastoreResponseListener* listener)
{
    // An id of 0 means that no request was noted in the listener, so there is nothing to cancel.
    const uint32_t id = listener->getRequestMessageId();
    if (id == 0)
        return;
    // The key is the session number as sendRecordRequest stored it, and the same modulo as in
    // channelIndex leads back to the channel that sent the request.
    m_channels[listener->getRequestChannelKey() % getChannelCount()]->removeResponseHandler(id);
}

// --- blocking wrappers ----------------------------------------------------------------

OvVolumeStatus OvRemoteVolume::getRecord(const OvAuthToken& token, const OvDsId& path, std::unique_ptr<OvRecord>& out)
{
    OV_LOG(s_pperf, 7, L"blocking getRecord!");
    // Refused before a listener is made, so out stays untouched in that case.
    if (!mayBlock(L"blocking getRecord"))
        return kRemoteVolumeSystemError;
    OV_LOG(s_plog, 8, L"Warning: accessing objects syncronously over a remote connection");
    OvDsBlockingListener listener;
    // The lambda's listener argument selects the asynchronous overload; without it the call would
    // come back to this blocking form.
    listener.run(*this, [&](OvDatastoreResponseListener* l) { getRecord(token, path, l); });
    OV_LOG(s_pperf, 8, L"blocking getRecord done");
    // Handed over whatever the status is, so out becomes null when the answer had no record.
    out = std::move(listener.record);
    return listener.status;
}

OvVolumeStatus OvRemoteVolume::removeRecord(const OvAuthToken& token, const OvDsId& path, uint32_t flags,
                                            uint32_t deletionFlags)
{
    OV_LOG(s_pperf, 8, L"blocking removeRecord!");
    if (!mayBlock(L"blocking removeRecord"))
        return kRemoteVolumeSystemError;
    OV_LOG(s_plog, 8, L"Warning: accessing objects syncronously over a remote connection");
    OvDsBlockingListener listener;
    // Any record that comes with the answer is dropped together with the listener; the caller gets
    // the status alone.
    listener.run(*this, [&](OvDatastoreResponseListener* l) { removeRecord(token, path, l, flags, deletionFlags); });
    OV_LOG(s_pperf, 8, L"blocking removeObject done");
    return listener.status;
}

OvVolumeStatus OvRemoteVolume::saveRecord(const OvAuthToken& token, OvRecord& record, uint32_t flags)
{
    OV_LOG(s_pperf, 7, L"blocking saveRecord!");
    if (!mayBlock(L"blocking saveRecord"))
        return kRemoteVolumeSystemError;
    OV_LOG(s_plog, 8, L"Warning: accessing objects syncronously over a remote connection");
    OvDsBlockingListener listener;
    // The capture by reference is sound because run does not return before the answer has arrived,
    // which keeps the caller's record alive for the whole request.
    listener.run(*this, [&](OvDatastoreResponseListener* l) { saveRecord(token, record, l, flags); });
    OV_LOG(s_pperf, 8, L"blocking saveObject done");
    // Only a stored record replaces the caller's.
    if (listener.status == VOL_STATUS_OK && listener.record)
        record = std::move(*listener.record);
    return listener.status;
}

OvVolumeStatus OvRemoteVolume::incrCounter(const OvAuthToken& token, const OvDsId& path, int64_t initVal,
                                           int64_t incrAmnt, std::unique_ptr<OvRecord>& out)
{
    OV_LOG(s_pperf, 7, L"blocking incrCounter!");
    if (!mayBlock(L"blocking incrCounter"))
        return kRemoteVolumeSystemError;
    OV_LOG(s_plog, 8, L"Warning: accessing objects syncronously over a remote connection");
    OvDsBlockingListener listener;
    // A refused path arrives as a null record and so ends in the system error below, with out
    // unchanged.
    listener.run(*this,
                 [&](OvDatastoreResponseListener* l) { incrCounter(token, path, initVal, incrAmnt, l); });
    OV_LOG(s_pperf, 8, L"blocking incrCounter done");
    // Anything but a counter record is an answer the caller cannot use.
    if (!listener.record || !listener.record->getObjectType().isA(OvString(L"OvDatastoreCounter")))
        return kRemoteVolumeSystemError;
    out = std::move(listener.record);
    return listener.status;
}

OvVolumeStatus OvRemoteVolume::getObjectWithTest(const OvAuthToken& token, const OvObjectType& type,
                                                 const OvTestOp& testOp, const OvDsId& path,
                                                 std::unique_ptr<OvRecord>& out)
{
    OV_LOG(s_pperf, 7, L"blocking getObjectWithTest!");
    if (!mayBlock(L"blocking getObjectWithTest"))
        return kRemoteVolumeSystemError;
    // A session of its own for this one query, opened with the caller's token and served by the
    // remote volume task manager.
    OvDatastoreSession session(OvRemoteVolTaskMgr::instance());
    session.open(token);
    // Declared outside the block so that it outlives the query and the listener, both of which
    // must be gone before the session closes.
    OvVolumeStatus status = kRemoteVolumeSystemError;
    {
        OvQuery query(&session);
        query.setPath(path);
        query.addTypeTestSpec(type, testOp.clone(), -1, 0);
        // Declared after the query and therefore destroyed before it.
        OvRVBlockingListener listener(&session);
        // execute returns once every result has reached the listener; a
        // refused execution reaches it as an error, so the latch is open then.
        query.execute(&listener, OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES);
        // A latch still closed means that neither completion nor an error came, so a status of OK
        // or NOT_FOUND could not be relied on.
        if (listener.latch.getCount() > 0) {
            OV_LOG(s_plog, 5, L"getObjectWithTest: query ended without completing");
            listener.status = kRemoteVolumeSystemError;
        }
        out = std::move(listener.object);
        status = listener.status;
        // Closed while the listener still exists.
        query.close();
    }
    OV_LOG(s_pperf, 8, L"blocking getObjectWithTest done");
    session.close();
    return status;
}

// --- queries --------------------------------------------------------------------------

OvVolumeStatus OvRemoteVolume::getQueryResultCount(const OvAuthToken& token, OvQuery& query, uint32_t& count)
{
    OV_LOG(s_pperf, 7, L"getQueryResultCount " << query.getPath());
    return channelFor(token).getQueryResultCount(query, token, count);
}

OvVolumeStatus OvRemoteVolume::executeQuery(const OvAuthToken& token, OvQuery& query)
{
    OV_LOG(s_pperf, 7, L"executeQuery " << query.getPath());
    return channelFor(token).executeQuery(query, token);
}

OvVolumeStatus OvRemoteVolume::openQuery(const OvAuthToken& token, OvQuery& query)
{
    OV_LOG(s_pperf, 7, L"openQuery " << query.getPath());
    channelFor(token).openQuery(query, token);
    // Returns before any result is in, so the OK below says nothing about the query itself; a
    // closed channel, for instance, is reported through the query's notifyError.
    return VOL_STATUS_OK;
}

OvVolumeStatus OvRemoteVolume::closeQuery(const OvAuthToken& token, OvQuery& query)
{
    OV_LOG(s_pperf, 7, L"closeQuery " << query.getPath());
    // The channel finds its entry by the query's id, so the id may be reset only after this call.
    channelFor(token).closeQuery(query);
    query.setId(0);
    return VOL_STATUS_OK;
}
