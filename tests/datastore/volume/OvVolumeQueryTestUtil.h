// Queries run straight on one volume with a fixed token: a query session that
// forwards to the volume, a task manager for the listeners, and builders of
// records with memberships and of access lists.
#pragma once

#include <memory>

#include "OvAcl.h"
#include "OvAuthToken.h"
#include "OvDatastoreObject.h"
#include "OvQuerySession.h"
#include "OvThreadTaskManager.h"
#include "OvVolume.h"

class OvVolumeQuerySession : public OvQuerySession {
public:
    OvVolumeQuerySession(OvVolume& volume, const OvAuthToken& token) : m_volume(volume), m_token(token)
    {
        m_manager.setNumThreads(2);
        m_manager.start();
    }
    ~OvVolumeQuerySession() override { m_manager.stop(); }

    int32_t openQuery(OvQuery& query) override { return static_cast<int32_t>(m_volume.openQuery(m_token, query)); }
    int32_t executeQuery(OvQuery& query) override
    {
        return static_cast<int32_t>(m_volume.executeQuery(m_token, query));
    }
    void closeQuery(OvQuery& query) override { m_volume.closeQuery(m_token, query); }
    int32_t getQueryResultCount(OvQuery& query, int32_t& count) override
    {
        uint32_t found = 0;
        const auto status = m_volume.getQueryResultCount(m_token, query, found);
        count = static_cast<int32_t>(found);
        return static_cast<int32_t>(status);
    }
    OvTaskManager* getTaskManager() override { return &m_manager; }

private:
    OvVolume& m_volume;
    OvAuthToken m_token;
    OvThreadTaskManager m_manager{L"volume_query_test", nullptr};
};

inline OvAuthToken ovSuperToken()
{
    OvAuthToken token;
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"volume test");
    return token;
}

// A record at path whose memberships are (collection, "items") for each
// collection given; flags is its "f".
inline OvRecord ovMemberRecord(const OvString& path, std::initializer_list<const wchar_t*> collections,
                               const wchar_t* type = L"OvDatastoreObject",
                               uint32_t flags = OvDatastoreObject::kDefaultFlags)
{
    OvDatastoreObject object;
    object.setPath(OvPath(path));
    object.setFlags(flags);
    uint32_t rank = 0;
    for (const wchar_t* collection : collections)
        object.addMembership(OvPath(OvString(collection)), L"items", rank++, false);
    OvRecord record = object.getRecord();
    record.setObjectType(OvObjectType(OvString(type)));
    return record;
}

struct OvTestAclEntry {
    const wchar_t* collection;
    const wchar_t* vectorName;
    uint32_t mask;
    uint32_t history;
};

inline OvRecord ovAclRecord(const OvDsId& principal, std::initializer_list<OvTestAclEntry> entries)
{
    OvAcl acl;
    acl.setPath(principal);
    for (const OvTestAclEntry& e : entries)
        acl.setElem(OvAcl::AclElem(OvPath(OvString(e.collection)), e.vectorName, e.mask, e.history, 0));
    return acl.getRecord();
}
