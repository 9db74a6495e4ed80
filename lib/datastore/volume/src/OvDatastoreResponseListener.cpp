#include "OvDatastoreResponseListener.h"

#include <exception>
#include <utility>

#include <ace/Guard_T.h>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvVolume.h"

OvLogger* OvDatastoreResponseListener::s_plog = ovGetLogger(L"datastore.response_listener");

// A leaf lock: held only to read or clear the address, and while a post
// through a handle queues its result (the task manager's lock comes after
// it), so that the listener's destructor waits for such a post to end.
struct OvDatastoreResponseListener::Link {
    explicit Link(OvDatastoreResponseListener* l) : listener(l) {}
    ACE_Thread_Mutex lock;
    OvDatastoreResponseListener* listener;
};

namespace {

// One result on its way to the listener: handed to Handler once the request
// is issued. Owns the result until it hands it on; a task dropped unrun
// frees it.
template <class Result, void (OvDatastoreResponseListener::*Handler)(std::unique_ptr<Result>, uint32_t)>
class OvResponseTask : public OvTask {
public:
    OvResponseTask(OvDatastoreResponseListener* listener, std::unique_ptr<Result> result, uint32_t status)
        : OvTask(0, listener->getTaskGroup()->getManager()), m_link(listener->getLink()), m_result(std::move(result)),
          m_status(status)
    {
    }

    void execute() override
    {
        // A listener goes only while no task of its group runs: its owned
        // group is stopped first, and a shared one runs it either in its own
        // handler or (a relay channel closing) after the group has stopped,
        // which a restarted group's tasks then find here. So the address read
        // here stays valid until the handler is called.
        OvDatastoreResponseListener* listener = nullptr;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_link->lock);
            listener = m_link->listener;
        }
        if (!listener) {
            OV_LOG(OvDatastoreResponseListener::s_plog, 7, L"result dropped: its listener has gone");
            return;
        }
        // The request's issuer may still be recording what it sent.
        listener->getRequestLatch().wait();
        (listener->*Handler)(std::move(m_result), m_status);
    }

private:
    std::shared_ptr<OvDatastoreResponseListener::Link> m_link;
    std::unique_ptr<Result> m_result;
    uint32_t m_status;
};

class OvGetResponseTask : public OvResponseTask<OvRecord, &OvDatastoreResponseListener::handleGetResponse> {
    using OvResponseTask::OvResponseTask;
};
class OvSaveResponseTask : public OvResponseTask<OvRecord, &OvDatastoreResponseListener::handleSaveResponse> {
    using OvResponseTask::OvResponseTask;
};
class OvRemoveResponseTask : public OvResponseTask<OvRecord, &OvDatastoreResponseListener::handleRemoveResponse> {
    using OvResponseTask::OvResponseTask;
};
class OvIncrResponseTask
    : public OvResponseTask<OvRecord, &OvDatastoreResponseListener::handleIncrResponse> {
    using OvResponseTask::OvResponseTask;
};

// The group owns its tasks: the task and its result are freed when it has run
// or when the group drops it.
template <class Task, class Result>
void postTo(OvDatastoreResponseListener* listener, std::unique_ptr<Result> result, uint32_t status)
{
    listener->getTaskGroup()->addTask(new Task(listener, std::move(result), status));
}

// The object a successful result stands for. A record that cannot be loaded
// as an object (a type this process does not know as a datastore object, a
// missing required field, damaged data from a peer) is logged with its path
// and turns the result into a failure: it never ends the process.
std::unique_ptr<OvDatastoreObject> objectOf(std::unique_ptr<OvRecord> record, uint32_t& status)
{
    if (status != OvVolume::VOL_STATUS_OK || !record)
        return nullptr;
    bool found = false;
    OvDsId path;
    try {
        path = OvDatastoreObject::getRecordPathIfAny(*record, found);
    } catch (const OvException&) {
    }
    try {
        std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::createFromRecord(std::move(record));
        if (object)
            return object;
        OV_LOG(OvDatastoreResponseListener::s_plog, 5, L"result at " << path << L" is not a datastore object");
    } catch (const OvException& e) {
        OV_LOG(OvDatastoreResponseListener::s_plog, 5, L"exception loading record at " << path << L": " << e);
    }
    status = OvVolume::VOL_STATUS_SYSTEM_ERROR;
    return nullptr;
}

} // namespace

OvDatastoreResponseListener::OvDatastoreResponseListener(OvTaskManager* manager)
    : OvResponseListener(manager), m_link(std::make_shared<Link>(this))
{
}

OvDatastoreResponseListener::OvDatastoreResponseListener(OvTaskManagerProvider* owner)
    : OvResponseListener(owner, true), m_link(std::make_shared<Link>(this))
{
}

OvDatastoreResponseListener::OvDatastoreResponseListener(OvTaskGroup* sharedGroup)
    : OvResponseListener(sharedGroup), m_link(std::make_shared<Link>(this))
{
}

OvDatastoreResponseListener::~OvDatastoreResponseListener()
{
    unlink();
    try {
        std::shared_ptr<OvVolume::Presence> source;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_sourceLock);
            source.swap(m_requestSource);
        }
        if (source)
            source->withVolume([this](OvVolume& volume) { volume.cancelRequest(this); });
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"exception cancelling request: " << e);
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception cancelling request");
    }
    try {
        OvDatastoreResponseListener::cancel();
    } catch (...) {
        OV_LOG(s_plog, 5, L"exception cancelling listener");
    }
}

void OvDatastoreResponseListener::unlink()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_link->lock);
    m_link->listener = nullptr;
}

void OvDatastoreResponseListener::Handle::post(Post post, const wchar_t* what, std::unique_ptr<OvRecord> result,
                                               uint32_t status)
{
    if (!m_link)
        return;
    ACE_Guard<ACE_Thread_Mutex> guard(m_link->lock);
    if (!m_link->listener) {
        OV_LOG(s_plog, 7, what << L" result (status " << status << L") dropped: its listener has gone");
        return;
    }
    (m_link->listener->*post)(std::move(result), status);
}

void OvDatastoreResponseListener::Handle::postGetResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    post(&OvDatastoreResponseListener::postGetResponse, L"get", std::move(record), status);
}

void OvDatastoreResponseListener::Handle::postSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    post(&OvDatastoreResponseListener::postSaveResponse, L"save", std::move(record), status);
}

void OvDatastoreResponseListener::Handle::postRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    post(&OvDatastoreResponseListener::postRemoveResponse, L"remove", std::move(record), status);
}

void OvDatastoreResponseListener::Handle::postIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status)
{
    post(&OvDatastoreResponseListener::postIncrResponse, L"counter", std::move(counter), status);
}

void OvDatastoreResponseListener::cancel()
{
    // Every result already queued is delivered before cancel returns. One
    // that still waits for its request to be issued would wait for ever once
    // the owner has stopped issuing: the gate opens for it.
    m_requestLatch.setCount(0);
    OvResponseListener::cancel();
}

std::unique_ptr<OvCountdownGuard> OvDatastoreResponseListener::beginRequest()
{
    if (m_requestBegun.exchange(true))
        m_requestLatch.increment();
    return std::make_unique<OvCountdownGuard>(&m_requestLatch);
}

OvVolume* OvDatastoreResponseListener::getRequestSource() const
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_sourceLock);
    return m_requestSource ? m_requestSource->peek() : nullptr;
}

void OvDatastoreResponseListener::setRequestSource(OvVolume* volume)
{
    std::shared_ptr<OvVolume::Presence> presence = volume ? volume->getPresence() : nullptr;
    ACE_Guard<ACE_Thread_Mutex> guard(m_sourceLock);
    m_requestSource.swap(presence);
}

void OvDatastoreResponseListener::setRequestMessage(uint32_t messageId, uint32_t channelKey)
{
    m_requestMessageId.store(messageId);
    m_requestChannelKey.store(channelKey);
}

OvDatastoreResponseListener::HoldResultsOnThisThread::HoldResultsOnThisThread(OvDatastoreResponseListener& listener)
    : m_listener(listener)
{
    m_listener.m_holdingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

OvDatastoreResponseListener::HoldResultsOnThisThread::~HoldResultsOnThisThread()
{
    m_listener.m_holdingThread.store(std::thread::id(), std::memory_order_relaxed);
}

bool OvDatastoreResponseListener::holdResult(RecordHandler handler, std::unique_ptr<OvRecord>& result, uint32_t status)
{
    // Only the holding thread itself can find its own id here, and only it
    // touches the held result.
    if (m_holdingThread.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_heldHandler)
        return false;
    m_heldHandler = handler;
    m_heldResult = std::move(result);
    m_heldStatus = status;
    return true;
}

bool OvDatastoreResponseListener::deliverHeldResult()
{
    if (!m_heldHandler)
        return false;
    const RecordHandler handler = m_heldHandler;
    m_heldHandler = nullptr;
    (this->*handler)(std::move(m_heldResult), m_heldStatus);
    return true;
}

void OvDatastoreResponseListener::postGetResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    if (!holdResult(&OvDatastoreResponseListener::handleGetResponse, record, status))
        postTo<OvGetResponseTask>(this, std::move(record), status);
}

void OvDatastoreResponseListener::postSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    if (!holdResult(&OvDatastoreResponseListener::handleSaveResponse, record, status))
        postTo<OvSaveResponseTask>(this, std::move(record), status);
}

void OvDatastoreResponseListener::postRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    if (!holdResult(&OvDatastoreResponseListener::handleRemoveResponse, record, status))
        postTo<OvRemoveResponseTask>(this, std::move(record), status);
}

void OvDatastoreResponseListener::postIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status)
{
    if (!holdResult(&OvDatastoreResponseListener::handleIncrResponse, counter, status))
        postTo<OvIncrResponseTask>(this, std::move(counter), status);
}

void OvDatastoreResponseListener::handleGetResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    std::unique_ptr<OvDatastoreObject> object = objectOf(std::move(record), status);
    handleGetObject(std::move(object), status);
}

void OvDatastoreResponseListener::handleGetObject(std::unique_ptr<OvDatastoreObject>, uint32_t) {}

void OvDatastoreResponseListener::handleSaveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    std::unique_ptr<OvDatastoreObject> object = objectOf(std::move(record), status);
    handleSaveObject(std::move(object), status);
}

void OvDatastoreResponseListener::handleSaveObject(std::unique_ptr<OvDatastoreObject>, uint32_t) {}

void OvDatastoreResponseListener::handleRemoveResponse(std::unique_ptr<OvRecord> record, uint32_t status)
{
    std::unique_ptr<OvDatastoreObject> object = objectOf(std::move(record), status);
    handleRemoveObject(std::move(object), status);
}

void OvDatastoreResponseListener::handleRemoveObject(std::unique_ptr<OvDatastoreObject>, uint32_t) {}

void OvDatastoreResponseListener::handleIncrResponse(std::unique_ptr<OvRecord> counter, uint32_t status)
{
    std::unique_ptr<OvDatastoreObject> object = objectOf(std::move(counter), status);
    handleIncrObject(std::move(object), status);
}

void OvDatastoreResponseListener::handleIncrObject(std::unique_ptr<OvDatastoreObject>, uint32_t) {}
