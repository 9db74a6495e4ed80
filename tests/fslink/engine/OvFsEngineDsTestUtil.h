// The datastore side of the engine's tests: a local volume on SQLite in a
// temp directory (as the client keeps it), the engine session on a
// one-thread task manager and a secondary session on a pool of its own, and
// a stand-in for the query manager's saves and by-name query that records
// the change ids it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvAuthToken.h"
#include "OvChildSpec.h"
#include "OvCompOp.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvFolder.h"
#include "OvFsEngineHooks.h"
#include "OvLocalVolume.h"
#include "OvLocalVolumeTestUtil.h"
#include "OvQuery.h"
#include "OvTempDir.h"
#include "OvThreadTaskManager.h"
#include "OvValue.h"

// What the query manager does for the helpers, on the real sessions.
class OvFsEngineTestSaver : public OvFsDsSaveHandler {
public:
    OvFsEngineTestSaver(OvDatastoreSession& engine, OvDatastoreSession& secondary)
        : m_engine(engine), m_secondary(secondary)
    {
    }

    bool saveObject(OvDatastoreObject& object) override
    {
        ++saves;
        // A refused save stands for a process that ended before it.
        if (refuseSaves)
            return false;
        return m_engine.saveObject(object, 0) == 0;
    }
    // One volume transaction for all, as the query manager makes it.
    bool saveObjects(const std::vector<OvDatastoreObject*>& objects, std::vector<bool>& saved) override
    {
        ++batches;
        saved.assign(objects.size(), false);
        if (refuseSaves)
            return false;
        std::vector<OvRecord*> records;
        for (OvDatastoreObject* object : objects)
            records.push_back(&object->getRecord());
        if (m_engine.saveRecords(records, 0) != 0)
            return false;
        for (size_t i = 0; i < objects.size(); ++i) {
            objects[i]->load(objects[i]->getRecord());
            saved[i] = true;
        }
        return true;
    }
    void recordSave(const OvDsId& id, int64_t clch) override { recorded.emplace_back(id, clch); }
    OvQuerySession* getSecondarySession() override { return &m_secondary; }
    void queryByName(const OvDsId& parent, const OvString& name, OvQueryListener& listener) override
    {
        OvQuery query(&m_secondary, OvPath(L"/ov/7"), 0);
        query.setName(L"fs-name");
        for (const OvObjectType& type : {OvFileGroup().OvObject::getObjectType(), OvFolder().OvObject::getObjectType()})
            query.addTestSpec(type, std::make_unique<OvEqualOp>("dn", OvValue(name), false),
                              OvFolder::createChildSpec(parent), "", true, -1, 0);
        query.execute(&listener, 3);
    }

    int saves = 0;
    int batches = 0;
    bool refuseSaves = false;
    std::vector<std::pair<OvDsId, int64_t>> recorded;

private:
    OvDatastoreSession& m_engine;
    OvDatastoreSession& m_secondary;
};

// Owns the volume, the task managers and the sessions, in the order they
// must go: sessions first, the volume last.
class OvFsEngineDsTestBase {
protected:
    OvFsEngineDsTestBase()
    {
        m_engineTasks.setNumThreads(1);
        m_engineTasks.start();
        m_queryTasks.setNumThreads(2);
        m_queryTasks.start();
        // The engine's token carries the superuser role, as the engine's
        // own does: it reserves DsIds.
        OvAuthToken token = ovVolumeTestToken();
        token.setRoles(OvAuthToken::ROLE_REGISTERED | OvAuthToken::ROLE_SUPERUSER);
        token.setAgentName(L"fs");
        engine.open(token);
        secondary.open(token);
    }
    ~OvFsEngineDsTestBase()
    {
        engine.close();
        secondary.close();
        m_queryTasks.stop();
        m_engineTasks.stop();
    }

    // A new DsId of the test user's bucket.
    OvDsId reserve()
    {
        OvDsId id;
        EXPECT_EQ(0, engine.reserveDsId(kTestUserId, id));
        return id;
    }
    // Saves object (under a new DsId when it has none) in folder (none when
    // empty) with the display name; the saved path.
    OvDsId save(OvDatastoreObject& object, const OvString& name, const OvDsId& folder)
    {
        if (object.getPath().isEmpty())
            object.setPath(reserve());
        object.setDn(name);
        if (!folder.isEmpty())
            OvFolder::setParentFolder(object, folder);
        EXPECT_EQ(0, engine.saveObject(object, 0)) << name;
        return object.getPath();
    }
    OvDsId saveFolder(const OvString& name, const OvDsId& parent = OvDsId())
    {
        OvFolder folder;
        return save(folder, name, parent);
    }
    // A group with one synced version "k1" (stored under "s1"), on the server
    // or not.
    OvDsId saveGroup(const OvString& name, const OvDsId& parent, bool onServer)
    {
        OvFileGroup group;
        OvFileInfo version;
        version.setPresentOnServer(onServer);
        version.setHaveLocalCopy(true);
        version.setStorageKey(L"s1");
        group.getGlobalMap()[L"k1"] = version;
        return save(group, name, parent);
    }
    // The stored object, or null (status in status) when there is none.
    std::unique_ptr<OvDatastoreObject> load(const OvDsId& id, int32_t* status = nullptr)
    {
        std::unique_ptr<OvDatastoreObject> object;
        const int32_t got = engine.getObject(object, id);
        if (status)
            *status = got;
        return got == 0 ? std::move(object) : nullptr;
    }

    OvTempDir volumeDir;
    std::unique_ptr<OvLocalVolume> volume = ovOpenTestVolume(OvTestDbKind::Sqlite, volumeDir);
    OvThreadTaskManager m_engineTasks{L"fs_engine_test", nullptr};
    OvThreadTaskManager m_queryTasks{L"fs_engine_test_queries", nullptr};
    OvDatastoreSession engine{volume.get(), &m_engineTasks};
    OvDatastoreSession secondary{volume.get(), &m_queryTasks};
    OvFsEngineTestSaver saver{engine, secondary};
};
