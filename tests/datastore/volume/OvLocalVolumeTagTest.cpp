/*
 * Checks what saving on a local volume does with registered tag generators: a volume opened as a
 * server runs those of the record's type and of its base types, a generator that throws fails the
 * save, and a volume opened as a client runs none. The fixture registers counting generators with
 * the shared tag manager and removes them after the test. The tests then read the "tagged" field
 * back through the volume to see what was stored.
 */
#include "OvTagManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "OvLocalVolumeTestUtil.h"
#include "OvVolumeQueryTestUtil.h"

namespace {

// Sets "tagged" to the number of times it ran on the record; can be told to fail.
class OvCountingTagGenerator : public OvTagGenerator {
public:
    bool generate(OvRecord& record) override
    {
        if (fail)
            throw std::runtime_error("generator failed");
        // The count belongs to the generator, not to the record, so the stored value also reflects
        // runs on other records.
        record.setIntField("tagged", ++runs);
        return true;
    }
    std::atomic<int> runs{0};
    bool fail = false;
};

class OvLocalVolumeTagTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The tag manager outlives the test, so a generator left in it could tag records saved by
        // later tests.
        for (const auto& generator : registered)
            OvTagManager::instance().removeGenerator(generator);
    }
    std::shared_ptr<OvCountingTagGenerator> add(const wchar_t* type)
    {
        auto generator = std::make_shared<OvCountingTagGenerator>();
        OvTagManager::instance().addGenerator(type, generator);
        registered.push_back(generator);
        return generator;
    }
    int32_t storedTag(OvLocalVolume& volume, const wchar_t* path)
    {
        std::unique_ptr<OvRecord> stored;
        // ASSERT macros need a function returning void, so a failed read is reported here and,
        // with no record, the result is 0.
        EXPECT_EQ(OvVolume::VOL_STATUS_OK, volume.getRecord(super, OvDsId(OvString(path)), stored));
        int32_t value = 0;
        if (stored)
            stored->getIntField("tagged", value);
        return value;
    }

    OvTempDir dir;
    OvAuthToken super = ovSuperToken();
    std::vector<std::shared_ptr<OvTagGenerator>> registered;
};

} // namespace

TEST_F(OvLocalVolumeTagTest, ServerSavesRunTheGeneratorsOfTheRecordsTypeAndItsBases)
{
    auto volume = ovOpenTestVolume(OvTestDbKind::Sqlite, dir, 7, true);
    auto forObjects = add(L"OvDatastoreObject");
    auto forCollections = add(L"OvCollection");

    OvRecord plain = ovMemberRecord(L"/ov/7/plain", {});
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, plain, 0));
    EXPECT_EQ(1, storedTag(*volume, L"/ov/7/plain"));
    EXPECT_EQ(0, forCollections->runs.load());

    // A derived type gets the generators of its base as well.
    OvRecord collection = ovMemberRecord(L"/ov/7/coll", {}, L"OvCollection.OvDatastoreObject");
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, collection, 0));
    EXPECT_EQ(1, forCollections->runs.load());
    EXPECT_EQ(2, forObjects->runs.load());

    // An update is tagged again.
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->getRecord(super, OvDsId(OvString(L"/ov/7/plain")), stored));
    stored->setStringField("note", OvString(L"changed"));
    ASSERT_EQ(OvVolume::VOL_STATUS_OK, volume->saveRecord(super, *stored, 0));
    // One generator ran for the plain record, the collection and this update, hence 3 and not 2.
    EXPECT_EQ(3, storedTag(*volume, L"/ov/7/plain"));
}

TEST_F(OvLocalVolumeTagTest, AFailingGeneratorFailsTheSaveAndClientsRunNone)
{
    auto generator = add(L"OvDatastoreObject");
    generator->fail = true;
    {
        OvTempDir serverDir;
        auto server = ovOpenTestVolume(OvTestDbKind::Sqlite, serverDir, 7, true);
        OvRecord record = ovMemberRecord(L"/ov/7/failing", {});
        EXPECT_EQ(OvVolume::VOL_STATUS_SYSTEM_ERROR, server->saveRecord(super, record, 0));
        std::unique_ptr<OvRecord> stored;
        EXPECT_NE(OvVolume::VOL_STATUS_OK, server->getRecord(super, OvDsId(OvString(L"/ov/7/failing")), stored));
    }
    auto client = ovOpenTestVolume(OvTestDbKind::Memory, dir, 7, false);
    OvRecord record = ovMemberRecord(L"/ov/7/client", {});
    // The generator is still set to fail, so an OK here already shows that it was not called.
    EXPECT_EQ(OvVolume::VOL_STATUS_OK, client->saveRecord(super, record, 0));
    EXPECT_EQ(0, storedTag(*client, L"/ov/7/client"));
}
