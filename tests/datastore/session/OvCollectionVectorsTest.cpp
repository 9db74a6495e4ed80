/*
 * Exercises the named vectors of collections and contact groups, both on bare objects and on
 * objects held by a result set. The fixture feeds records into the set, and the tests then work
 * with the objects the set hands back. Requests and contacts are fed before their vectors are
 * marked loaded, since that step is what makes them visible to searches and listeners. Copies
 * matter throughout: a plain copy has vectors of its own, while a copy bound to the set shares the
 * vector of the held object.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvCollection.h"
#include "OvContactGroup.h"
#include "OvRefVector.h"
#include "OvResultSetTestUtil.h"
#include "OvShareRequest.h"

namespace {

constexpr const wchar_t* kCol = L"/ov/7/col";

class OvCollectionVectorsTest : public ::testing::Test, public OvRsFixtureBase {
protected:
    // Returns the set's own object for the path, not the one passed in, which only supplies the
    // record. The cast gives null if the set holds another type there, so callers assert on the
    // result before using it.
    template <class T>
    T* hold(T& object, const wchar_t* path)
    {
        object.setPath(OvPath(path));
        feed(std::make_unique<OvRecord>(object.getRecord()));
        return dynamic_cast<T*>(set().getObject(OvPath(path)));
    }
};

TEST_F(OvCollectionVectorsTest, CollectionsOwnTheirStandardVectorsAndCopiesGetTheirOwn)
{
    OvCollection collection;
    for (const wchar_t* name : {L"share_list", L"comments", L"share_recv_info", L"pending_shares", L"pending_unshares",
                                L"pending_access_updates"}) {
        OvRefVector* vector = collection.getRefVector(name);
        ASSERT_NE(nullptr, vector) << OvString(name);
        EXPECT_EQ(OvString(name), vector->getName());
        EXPECT_EQ(&collection, vector->getOwner());
    }
    // An unknown name creates a vector on first use, and asking again returns the same one.
    OvRefVector* fresh = collection.getRefVector(L"photos");
    EXPECT_EQ(fresh, collection.getRefVector(L"photos"));

    OvCollection copy(collection);
    EXPECT_NE(collection.getRefVector(L"comments"), copy.getRefVector(L"comments"));
    // The owner has to be the copy; a pointer carried over from the original would dangle once
    // that object is gone.
    EXPECT_EQ(&copy, copy.getRefVector(L"comments")->getOwner());

    OvContactGroup group;
    EXPECT_EQ(group.getContacts(), group.getRefVector(L"contacts"));
    OvContactGroup groupCopy(group);
    // The typed accessor and the lookup by name have to agree in the copy too, so the copy cannot
    // keep a contacts pointer into the original group.
    EXPECT_EQ(groupCopy.getRefVector(L"contacts"), groupCopy.getContacts());
    EXPECT_NE(group.getContacts(), groupCopy.getContacts());
}

TEST_F(OvCollectionVectorsTest, PendingRequestsAreFoundByRecipientUnderTheDefaultPermissionSetOnceLoaded)
{
    OvCollection source;
    OvCollection* collection = hold(source, kCol);
    ASSERT_NE(nullptr, collection);

    struct Request {
        const wchar_t* path;
        bool add; // else a removal request
        const wchar_t* recipient;
        const wchar_t* permSetKey;
    };
    // Each row rules out one wrong match for bob. r1 comes first but has another permission set,
    // r3 has another recipient, and r4 is a removal, so the add search must settle on r2 and the
    // removal search on r4.
    const std::vector<Request> requests = {
        {L"/ov/7/r1", true, L"bob", L"other_perms"},
        {L"/ov/7/r2", true, L"bob", L"default_perms"},
        {L"/ov/7/r3", true, L"carol", L"default_perms"},
        {L"/ov/7/r4", false, L"bob", L"default_perms"},
    };
    for (const Request& r : requests) {
        std::unique_ptr<OvShareRequestBase> request;
        if (r.add) {
            auto add = std::make_unique<OvShareListAddRequest>();
            add->setRecipName(r.recipient);
            add->setPermSetKey(r.permSetKey);
            request = std::move(add);
        } else {
            auto rmv = std::make_unique<OvShareListRmvRequest>();
            rmv->setRecipName(r.recipient);
            rmv->setPermSetKey(r.permSetKey);
            request = std::move(rmv);
        }
        request->setPath(OvPath(r.path));
        // The target path is what names the collection in the request; the request's own path only
        // identifies the request.
        request->addTargetPath(OvPath(kCol));
        feed(std::make_unique<OvRecord>(request->getRecord()));
    }

    EXPECT_EQ(nullptr, findPendingShareAddRequest(*collection, L"bob")) << "not loaded yet";
    // The two vectors are marked separately because additions and removals are searched in
    // different ones.
    collection->getRefVector(L"pending_shares")->markLoaded();
    collection->getRefVector(L"pending_unshares")->markLoaded();

    OvShareListAddRequest* add = findPendingShareAddRequest(*collection, L"bob");
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(OvString(L"/ov/7/r2"), add->getPath().getPath());
    EXPECT_EQ(set().getObject(OvPath(L"/ov/7/r2")), add);
    EXPECT_EQ(nullptr, findPendingShareAddRequest(*collection, L"dave"));
    OvShareListRmvRequest* rmv = findPendingShareRmvRequest(*collection, L"bob");
    ASSERT_NE(nullptr, rmv);
    EXPECT_EQ(OvString(L"/ov/7/r4"), rmv->getPath().getPath());
    // Carol does have a pending request, but it is an addition, so the removal search must not
    // return it.
    EXPECT_EQ(nullptr, findPendingShareRmvRequest(*collection, L"carol"));
}

TEST_F(OvCollectionVectorsTest, MarkingContactsLoadedReplaysThemOnceAndAllowsChanges)
{
    OvContactGroup source;
    OvContactGroup* group = hold(source, L"/ov/7/group");
    ASSERT_NE(nullptr, group);
    feed(ovRsNoteRecord(L"/ov/7/c1", 1, {{L"/ov/7/group", L"contacts", 1024, false}}));
    feed(ovRsNoteRecord(L"/ov/7/c2", 1, {{L"/ov/7/group", L"contacts", 2048, false}}));

    // A copy the client made, as the contact module does, binds to the set.
    std::unique_ptr<OvDatastoreObject> copy = set().copyObject(OvPath(L"/ov/7/group"));
    auto* clientGroup = dynamic_cast<OvContactGroup*>(copy.get());
    ASSERT_NE(nullptr, clientGroup);
    // Unbinding the copy first means that markContactsLoaded has to bind it to the set it is
    // given, which is checked below.
    clientGroup->setResultSet(nullptr);
    EXPECT_FALSE(clientGroup->getContacts()->isLoaded());

    OvRsRecordingListener listener;
    set().addListener(&listener);
    clientGroup->markContactsLoaded(&set());
    clientGroup->markContactsLoaded(&set()); // the second time reports nothing
    std::vector<std::string> expected;
    for (const char* phase : {"pre", "change", "post"}) {
        // Phases form the outer loop because both contacts pass through one phase before the next
        // begins. That makes six lines, with more=1 on c1 and more=0 on c2, the last of its phase.
        expected.push_back(std::string(phase) + " /ov/7/c1 change=1 new=1024 old=1024 more=1");
        expected.push_back(std::string(phase) + " /ov/7/c2 change=1 new=2048 old=2048 more=0");
    }
    EXPECT_EQ(expected, listener.lines());
    EXPECT_EQ(&set(), clientGroup->getResultSet());
    EXPECT_TRUE(group->getContacts()->isLoaded()) << "the held group sees the same vector";

    // c3 is fed without naming a group, so it joins only through pushBack. The copy adds it, and
    // the held group then counts c1, c2 and c3.
    feed(ovRsNoteRecord(L"/ov/7/c3", 1));
    clientGroup->getContacts()->pushBack(set().getObject(OvPath(L"/ov/7/c3")));
    EXPECT_EQ(3u, group->getContacts()->size());
}

} // namespace
