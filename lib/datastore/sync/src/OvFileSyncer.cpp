#include "OvFileSyncer.h"

#include <cstdint>

#include <ace/Guard_T.h>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvFileGroup.h"
#include "OvLog.h"
#include "OvQuery.h"
#include "OvQueryListener.h"
#include "OvRecord.h"
#include "OvSyncManager.h"
#include "OvSyncSet.h"
#include "OvTestOp.h"

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

namespace {

OvLogger* s_fileSyncListenerLog = ovGetLogger(L"datastore.sync.manager");

const OvString kFileSyncerFileGroupType(L"OvFileGroup");

// Above the record syncers' callbacks (0) on the sync manager's thread.
constexpr int32_t kTransferNoticePriority = 1;

// The object's own (most derived) type: OvDatastoreObject::getObjectType
// names only the base type, which no file group would ever match.
bool isFileGroup(const OvDatastoreObject& object) { return object.OvObject::getObjectType().isA(kFileSyncerFileGroupType); }

class OvFileSyncerListener : public OvQueryListener {
public:
    OvFileSyncerListener(OvFileSyncer& syncer, OvDatastoreSession* session) : OvQueryListener(session), m_syncer(syncer)
    {
    }
    ~OvFileSyncerListener() override { cancel(); }

    void handleUpdate(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>, bool) override
    {
        if (!object)
            return;
        OV_LOG(s_fileSyncListenerLog, 9, L"file syncer handleUpdate " << m_syncer.getName() << L": " << object->getPath());
        if (isFileGroup(*object))
            m_syncer.handleFileGroup(std::move(object));
    }
    void handleRemove(std::unique_ptr<OvDatastoreObject> object, bool) override
    {
        if (!object)
            return;
        OV_LOG(s_fileSyncListenerLog, 9, L"file syncer handleRemove " << m_syncer.getName() << L": " << object->getPath());
        if (isFileGroup(*object))
            m_syncer.dropFileGroup(*object);
    }
    void handleFailTestSpec(std::unique_ptr<OvDatastoreObject> object, std::unique_ptr<OvRecordChanges>) override
    {
        if (!object)
            return;
        OV_LOG(s_fileSyncListenerLog, 9,
               L"file syncer handleFailTestSpec " << m_syncer.getName() << L": " << object->getPath());
        if (isFileGroup(*object))
            m_syncer.dropFileGroup(*object);
    }
    void updatesComplete() override { m_syncer.handleExecComplete(); }

private:
    OvFileSyncer& m_syncer;
};

// The file records' own query trees, so that the hand-over decides exactly
// as the query that delivered the group. Built once; testing is read-only.
const OvTestOp& fileSyncerUploadTest()
{
    static const std::unique_ptr<OvTestOp> test = OvFileGroup::createNeedsUploadTest();
    return *test;
}

const OvTestOp& fileSyncerDownloadTest()
{
    static const std::unique_ptr<OvTestOp> test = OvFileGroup::createNeedsDownloadTest();
    return *test;
}

} // namespace

OvFileSyncer::OvFileSyncer(OvSyncSet& set)
    : OvVolumeSyncer(set, L"_files", set.getManager().getLocalSession(), set.getManager().getRemoteSession(), 0)
{
}

OvFileSyncer::~OvFileSyncer() { stop(); }

void OvFileSyncer::start()
{
    Guard guard(m_lock);
    m_running = true;
    auto query = std::make_unique<OvQuery>(m_source);
    auto listener = std::make_unique<OvFileSyncerListener>(*this, m_source);
    // The syncers share the sync manager's one thread. While a burst of
    // record changes is applied there, one local commit each, a version
    // marked for transfer would wait behind every change still queued
    // (seconds), although starting its transfer takes no time and orders
    // nothing the record changes rely on: its notices go first.
    listener->setPriority(kTransferNoticePriority);
    query->setName(m_name);
    query->setPath(m_path);
    query->setHints(L"qhints_bdb_file_sync");
    std::unique_ptr<OvTestOp> test = getSyncSet().getManager().createFileSyncTest();
    query->addTypeTestSpec(OvFileGroup().OvObject::getObjectType(), std::move(test), -1, 0);
    OV_LOG(s_plog, 8, m_name << L" - opening sync query for path " << m_path);
    openQuery(std::move(query), std::move(listener), kNotifyMask);
}

void OvFileSyncer::classify(const OvRecord& group, bool& needsUpload, bool& needsDownload)
{
    needsUpload = fileSyncerUploadTest().test(group);
    needsDownload = fileSyncerDownloadTest().test(group);
}

namespace {

// The object of a file group's record as the group (the factory built it as
// one, or as a type derived from it).
std::unique_ptr<OvFileGroup> asFileGroup(std::unique_ptr<OvDatastoreObject> object)
{
    auto* group = dynamic_cast<OvFileGroup*>(object.get());
    if (!group)
        return nullptr;
    object.release();
    return std::unique_ptr<OvFileGroup>(group);
}

} // namespace

void OvFileSyncer::handleFileGroup(std::unique_ptr<OvDatastoreObject> object)
{
    Guard guard(m_lock);
    bool up = false;
    bool down = false;
    classify(object->getRecord(), up, down);
    OvSyncManager& manager = getSyncSet().getManager();
    if (up) {
        if (std::unique_ptr<OvFileGroup> group = asFileGroup(down ? object->clone() : std::move(object)))
            manager.queueFileUploads(std::move(group));
    }
    if (down) {
        if (std::unique_ptr<OvFileGroup> group = asFileGroup(std::move(object)))
            manager.handleDownloadRequest(std::move(group));
    }
}

void OvFileSyncer::dropFileGroup(const OvDatastoreObject& object)
{
    Guard guard(m_lock);
    const auto* group = dynamic_cast<const OvFileGroup*>(&object);
    if (!group)
        return;
    OvSyncManager& manager = getSyncSet().getManager();
    manager.dequeueFileUploads(*group);
    manager.cancelDownload(*group);
}
