// The behaviour every OvVolume owes its callers, written once as a typed test
// suite: statuses, a save that hands back the stored record, one report per
// asynchronous call, a null listener, batches. A volume's test file
// instantiates it with a factory type:
//
//   struct OvMyVolumeFactory {
//       // An open volume storing under dir; its records live at /ov/<bucket>.
//       static std::unique_ptr<OvVolume> create(const OvTempDir& dir);
//       // The caller's identity for every call of the suite.
//       static OvAuthToken token();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, OvVolumeContract, OvMyVolumeFactory);
//
// The suite works in buckets 7 and 8, which the token must be allowed to use.
// A volume without batch saves (the base's refusal) says so in its factory:
//   static constexpr bool kSavesBatches = false;
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreResponseListener.h"
#include "OvDsId.h"
#include "OvObjectType.h"
#include "OvRecord.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"

// A datastore object record at path with a payload in "v".
inline OvRecord ovContractObject(const OvString& path, const OvString& payload = L"payload",
                                 const wchar_t* type = L"OvDatastoreObject")
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    OvRecord record = object.getRecord();
    record.setObjectType(OvObjectType(type));
    record.setStringField("v", payload);
    return record;
}

inline OvString ovContractPayload(const OvRecord& record)
{
    OvString payload;
    record.getStringField("v", payload);
    return payload;
}

inline OvString ovContractPath(const OvRecord& record)
{
    OvPath path;
    record.getPathField("p", path);
    return path.getPath();
}

// Records every result that reaches it: kind, status, and the raw record.
class OvContractListener : public OvDatastoreResponseListener {
public:
    struct Report {
        std::string kind;
        uint32_t status;
        std::shared_ptr<OvRecord> record;
    };

    explicit OvContractListener(OvTaskManager* manager) : OvDatastoreResponseListener(manager) {}
    ~OvContractListener() override { cancel(); }

    void handleGetResponse(std::unique_ptr<OvRecord> r, uint32_t s) override { add("get", std::move(r), s); }
    void handleSaveResponse(std::unique_ptr<OvRecord> r, uint32_t s) override { add("save", std::move(r), s); }
    void handleRemoveResponse(std::unique_ptr<OvRecord> r, uint32_t s) override { add("remove", std::move(r), s); }

    // Waits (at most 10 s) until n reports have arrived and returns them.
    std::vector<Report> waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_reports.size() >= n; });
        return m_reports;
    }
    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reports;
    }

private:
    void add(const char* kind, std::unique_ptr<OvRecord> record, uint32_t status)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_reports.push_back({kind, status, std::shared_ptr<OvRecord>(std::move(record))});
        m_arrived.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Report> m_reports;
};

// Whether the factory's volumes save batches (unless it says otherwise).
template <class Factory, class = void>
struct OvContractSavesBatches : std::true_type {};
template <class Factory>
struct OvContractSavesBatches<Factory, std::void_t<decltype(Factory::kSavesBatches)>>
    : std::bool_constant<Factory::kSavesBatches> {};

template <class Factory>
class OvVolumeContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        volume = Factory::create(dir);
        ASSERT_TRUE(volume);
        token = Factory::token();
        manager = std::make_unique<OvThreadTaskManager>(L"volume_contract", nullptr);
        manager->setNumThreads(1);
        manager->start();
    }
    void TearDown() override
    {
        volume.reset();
        manager.reset();
    }

    // Saves and returns the stored form.
    OvRecord saved(OvRecord record, uint32_t flags = 0)
    {
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(token, record, flags)) << ovContractPath(record);
        return record;
    }
    OvVolumeStatus getStatus(const OvString& path, std::unique_ptr<OvRecord>* out = nullptr)
    {
        std::unique_ptr<OvRecord> record;
        const OvVolumeStatus status = volume->getRecord(token, OvDsId(path), record);
        if (out)
            *out = std::move(record);
        return status;
    }

    OvTempDir dir;
    std::unique_ptr<OvVolume> volume;
    OvAuthToken token;
    std::unique_ptr<OvThreadTaskManager> manager;
};

TYPED_TEST_SUITE_P(OvVolumeContract);

TYPED_TEST_P(OvVolumeContract, GetAnswersNotFoundUntilSavedThenTheStoredRecord)
{
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, this->getStatus(L"/ov/7/note_a"));
    const OvRecord stored = this->saved(ovContractObject(L"/ov/7/note_a", L"first"));
    std::unique_ptr<OvRecord> read;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->getStatus(L"/ov/7/note_a", &read));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(stored));
    EXPECT_EQ(OvString(L"first"), ovContractPayload(*read));
}

TYPED_TEST_P(OvVolumeContract, SaveReplacesTheCallersRecordWithTheStoredOne)
{
    // A bucket identifier gets a unique one in that bucket.
    OvRecord record = ovContractObject(L"/ov/7", L"new");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->volume->saveRecord(this->token, record, 0));
    const OvDsId assigned(ovContractPath(record));
    ASSERT_TRUE(assigned.isValid()) << assigned.getPath();
    EXPECT_FALSE(assigned.isBucketRoot());
    EXPECT_EQ(7, assigned.getBucket());

    // An update hands back the merged record, which is what a read gives.
    record.setStringField("v", OvString(L"changed"));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->volume->saveRecord(this->token, record, 0));
    std::unique_ptr<OvRecord> read;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->getStatus(assigned.getPath(), &read));
    EXPECT_TRUE(read->isEqual(record));
    EXPECT_EQ(OvString(L"changed"), ovContractPayload(*read));
}

TYPED_TEST_P(OvVolumeContract, RefusedSavesLeaveStoreAndCallerAsTheyWere)
{
    this->saved(ovContractObject(L"/ov/7/kept", L"original"));
    OvRecord deleted = ovContractObject(L"/ov/7/gone");
    deleted.setBoolField("d", true);
    OvRecord retyped = ovContractObject(L"/ov/7/kept", L"retyped", L"OvContactGroup.OvDatastoreObject");
    struct Case {
        const char* name;
        OvRecord record;
        OvVolumeStatus status;
    };
    const std::vector<Case> cases = {
        {"a record marked deleted", deleted, OvVolume::VOL_STATUS_NOT_FOUND},
        {"a change of object type", retyped, OvVolume::VOL_STATUS_SYSTEM_ERROR},
    };
    for (const Case& c : cases) {
        OvRecord record = c.record;
        EXPECT_EQ(c.status, this->volume->saveRecord(this->token, record, 0)) << c.name;
        EXPECT_TRUE(record.isEqual(c.record)) << c.name;
    }
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, this->getStatus(L"/ov/7/gone"));
    std::unique_ptr<OvRecord> kept;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->getStatus(L"/ov/7/kept", &kept));
    EXPECT_EQ(OvString(L"original"), ovContractPayload(*kept));
}

TYPED_TEST_P(OvVolumeContract, EveryAsynchronousCallReportsExactlyOnce)
{
    this->saved(ovContractObject(L"/ov/7/there", L"here"));
    OvContractListener listener(this->manager.get());
    listener.getRequestLatch().countDown();
    // A path the volume cannot use is reported too, never thrown at the
    // caller. First: a volume may refuse it before anything else is answered.
    this->volume->getRecord(this->token, OvDsId(L"relative/path"), &listener);
    this->volume->getRecord(this->token, OvDsId(L"/ov/7/there"), &listener);
    this->volume->getRecord(this->token, OvDsId(L"/ov/7/absent"), &listener);
    this->volume->saveRecord(this->token, ovContractObject(L"/ov/7/async", L"async"), &listener, 0);
    const auto reports = listener.waitFor(4);
    ASSERT_EQ(4u, reports.size());
    EXPECT_EQ("get", reports[0].kind);
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, reports[0].status);
    EXPECT_EQ("get", reports[1].kind);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, reports[1].status);
    ASSERT_TRUE(reports[1].record);
    EXPECT_EQ(OvString(L"here"), ovContractPayload(*reports[1].record));
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, reports[2].status);
    EXPECT_FALSE(reports[2].record);
    EXPECT_EQ("save", reports[3].kind);
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, reports[3].status);
    ASSERT_TRUE(reports[3].record);
    EXPECT_EQ(OvString(L"/ov/7/async"), ovContractPath(*reports[3].record));
    listener.cancel();
    EXPECT_EQ(4u, listener.reports().size());
}

TYPED_TEST_P(OvVolumeContract, NullListenerStillCarriesOutTheOperation)
{
    this->volume->saveRecord(this->token, ovContractObject(L"/ov/7/quiet", L"unheard"), nullptr, 0);
    this->volume->getRecord(this->token, OvDsId(L"/ov/7/quiet"), nullptr);
    std::unique_ptr<OvRecord> read;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->getStatus(L"/ov/7/quiet", &read));
    EXPECT_EQ(OvString(L"unheard"), ovContractPayload(*read));
}

TYPED_TEST_P(OvVolumeContract, BatchSavesAllOfOneBucketOrNothing)
{
    OvRecord a = ovContractObject(L"/ov/7/batch_a", L"a");
    OvRecord b = ovContractObject(L"/ov/7", L"b");
    OvRecord foreign = ovContractObject(L"/ov/8/batch_c", L"c");
    EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, this->volume->saveRecords(this->token, {&a, &foreign}, 0));
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, this->getStatus(L"/ov/7/batch_a"));
    EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, this->getStatus(L"/ov/8/batch_c"));
    if (!OvContractSavesBatches<TypeParam>::value) {
        // Refused as a whole, the records untouched.
        const OvRecord before = a;
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, this->volume->saveRecords(this->token, {&a, &b}, 0));
        EXPECT_TRUE(a.isEqual(before));
        EXPECT_EQ(OvVolume::VOL_STATUS_NOT_FOUND, this->getStatus(L"/ov/7/batch_a"));
        return;
    }

    ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->volume->saveRecords(this->token, {&a, &b}, 0));
    for (const OvRecord* record : {&a, &b}) {
        std::unique_ptr<OvRecord> read;
        ASSERT_EQ(OvVolume::VOL_STATUS_OK, this->getStatus(ovContractPath(*record), &read));
        EXPECT_TRUE(read->isEqual(*record)) << ovContractPath(*record);
    }
    EXPECT_TRUE(OvDsId(ovContractPath(b)).isValid());
    EXPECT_FALSE(OvDsId(ovContractPath(b)).isBucketRoot());
}

REGISTER_TYPED_TEST_SUITE_P(OvVolumeContract, GetAnswersNotFoundUntilSavedThenTheStoredRecord,
                            SaveReplacesTheCallersRecordWithTheStoredOne, RefusedSavesLeaveStoreAndCallerAsTheyWere,
                            EveryAsynchronousCallReportsExactlyOnce, NullListenerStillCarriesOutTheOperation,
                            BatchSavesAllOfOneBucketOrNothing);
