// The contact module over the core's session: the address book's contacts
// and groups as the program's listener hears them, the built-in groups, and
// a removed contact's shares withdrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OvAlbum.h"
#include "OvCollection.h"
#include "OvContact.h"
#include "OvContactGroup.h"
#include "OvContactImpl.h"
#include "OvContactListener.h"
#include "OvCompOp.h"
#include "OvContactModuleImpl.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvModuleTestSession.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvResultSet.h"
#include "OvShareRecords.h"
#include "OvShareRequest.h"

namespace {

// A null text becomes "(null)", because building a std::wstring from null is undefined. It also
// keeps a missing text apart from an empty one in the recorded calls.
std::wstring contactText(const wchar_t* text) { return text ? text : L"(null)"; }

class RecordingContactListener : public OV::OvContactListener {
public:
    void contactsReady() override { calls.push_back(L"ready"); }
    void contactChanged(OV::OvContact* contact, int change) override
    {
        calls.push_back(L"contact " + contactText(contact->getEmailAddress()) + L" " + std::to_wstring(change));
    }
    void contactGroupChanged(OV::OvContactGroup* group, int change) override
    {
        calls.push_back(L"group " + contactText(group->getDisplayName()) + L" " + std::to_wstring(change));
    }
    void contactMembershipChanged(OV::OvContactGroup* group, OV::OvContact* contact, int change) override
    {
        calls.push_back(L"member " + contactText(group->getDisplayName()) + L" " +
                        contactText(contact->getEmailAddress()) + L" " + std::to_wstring(change));
    }
    // Compares whole lines and searches everything recorded so far. To wait for a second identical
    // call, a test would have to clear the list first.
    bool heard(const std::wstring& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    std::vector<std::wstring> calls;
};

// The addresses an iterator yields, in order; "(none)" for no iterator.
std::vector<std::wstring> contactAddresses(OV::OvContactIterator* iterator)
{
    // The iterator is owned from here on, so a test can pass a getter's result straight in.
    std::unique_ptr<OV::OvContactIterator> owned(iterator);
    if (!owned)
        return {L"(none)"};
    std::vector<std::wstring> out;
    while (owned->hasNext()) {
        std::unique_ptr<OV::OvContact> contact(owned->next());
        out.push_back(contactText(contact ? contact->getEmailAddress() : nullptr));
    }
    // The check sits in the helper so that each walk over contacts also proves that next() gives
    // null after the last one.
    EXPECT_EQ(nullptr, owned->next()) << "past the end";
    return out;
}

class OvContactModuleTest : public OvModuleTestSession {
protected:
    void SetUp() override
    {
        // New contacts and groups each need a path of their own.
        m_localVolume = true;
        OvModuleTestSession::SetUp();
        // The listener is set before a test starts the module, so it misses neither "ready" nor
        // the first groups. Tests that need a module without a listener take it away again.
        m_module.setListener(&m_listener);
    }
    void TearDown() override
    {
        // The module has to stop before the base class tears down the session it was started on.
        // This also runs after a test that has already stopped it.
        stopModule();
        OvModuleTestSession::TearDown();
    }
    // Closing the query waits for its queued callbacks, which only this
    // thread runs.
    OV::OvModule::OvModuleStatus stopModule()
    {
        // One pass may not be enough, since a callback can queue another, so the loop goes on
        // until a pass reports nothing more.
        while (m_policy.processNotifications() > 0) {
        }
        return m_module.stop();
    }

    void saveBuiltInGroups()
    {
        // The two arrays run in parallel: the path at each index belongs to the name at the same
        // index. The blocked group is saved last, and tests wait for it before they use the three.
        const OvDsId paths[] = {acceptedSharesDsIdFor(kTestUserId), pendingSharesDsIdFor(kTestUserId),
                                blockedSharesDsIdFor(kTestUserId)};
        const wchar_t* names[] = {L"accepted", L"pending", L"blocked"};
        for (int i = 0; i < 3; ++i) {
            OvContactGroup group;
            group.setPath(paths[i]);
            group.setName(names[i]);
            // A failed assertion leaves only this helper, not the calling test. The blocked group
            // is then not stored, and the caller's wait for it fails.
            ASSERT_EQ(0, store().saveObject(group, 0));
        }
    }
    // Lets queued callbacks run while it waits, whereas m_listener.heard() looks only at what is
    // already recorded. Changes that come back through the store need this one.
    bool heard(const std::wstring& call)
    {
        return drain([&] { return m_listener.heard(call); });
    }

    // The listener is declared before the module and so destroyed after it; the module's pointer
    // to it stays valid for the module's whole life.
    RecordingContactListener m_listener;
    OVIMPL::OvContactModuleImpl m_module;
};

TEST_F(OvContactModuleTest, AContactIsStoredLowerCaseFoundInAnyCaseAndJoinsTheAcceptedGroup)
{
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(m_session.get()));
    // start() returns before the stored groups have been delivered. Until then the getter gives
    // null, which differs from the empty iterator of a group without members checked below.
    EXPECT_EQ(nullptr, m_module.getAcceptedShareContacts()) << "before the group arrived";
    saveBuiltInGroups();
    ASSERT_TRUE(heard(L"group blocked 0")) << testing::PrintToString(m_listener.calls);
    // "ready" must come ahead of the first group and only once, however many groups follow.
    EXPECT_EQ(L"ready", m_listener.calls.front());
    EXPECT_EQ(1, std::count(m_listener.calls.begin(), m_listener.calls.end(), L"ready"));
    EXPECT_TRUE(m_module.isReady());
    EXPECT_EQ(std::vector<std::wstring>{}, contactAddresses(m_module.getAcceptedShareContacts()));

    EXPECT_EQ(OV::OvContactModule::ADD_OK, m_module.addContact(L" Bob@X.org ", L" Bob ", L""));
    // No queue is run here, so the listener must have been called before addContact returned.
    EXPECT_TRUE(m_listener.heard(L"contact bob@x.org 0"));

    struct AddCase {
        const wchar_t* address;
        int expected;
    };
    for (const AddCase& c : {AddCase{L"BOB@x.org", OV::OvContactModule::ADD_EXISTS},
                             AddCase{L"bob@X.ORG", OV::OvContactModule::ADD_EXISTS},
                             AddCase{L"\tbob@x.org ", OV::OvContactModule::ADD_EXISTS},
                             AddCase{L"", OV::OvContactModule::ADD_EMPTY},
                             AddCase{L" \r\n", OV::OvContactModule::ADD_EMPTY},
                             AddCase{nullptr, OV::OvContactModule::ADD_EMPTY}})
        EXPECT_EQ(c.expected, m_module.addContact(c.address, L"x", L"y")) << contactText(c.address);

    std::unique_ptr<OV::OvContact> found(m_module.findContact(L"BOB@x.org"));
    ASSERT_TRUE(found);
    EXPECT_STREQ(L"bob@x.org", found->getEmailAddress());
    EXPECT_STREQ(L"Bob", found->getFirstName());
    EXPECT_EQ(nullptr, found->getLastName()) << "an empty text reads null";
    EXPECT_EQ(nullptr, found->getAccountDisplayName());
    EXPECT_EQ(nullptr, m_module.findContact(L"carol@x.org"));
    EXPECT_EQ(nullptr, m_module.findContact(nullptr));
    // Nothing but addContact was called, so adding a contact is what puts it in the accepted
    // group. The pending group stays empty.
    EXPECT_EQ(std::vector<std::wstring>{L"bob@x.org"}, contactAddresses(m_module.getAcceptedShareContacts()));
    EXPECT_EQ(std::vector<std::wstring>{}, contactAddresses(m_module.getPendingShareContacts()));

    // Looked up by path, each kind only as itself.
    std::unique_ptr<OV::OvContact> byPath(m_module.getContactByPath(found->getPath()));
    ASSERT_TRUE(byPath);
    EXPECT_STREQ(L"bob@x.org", byPath->getEmailAddress());
    EXPECT_EQ(nullptr, m_module.getContactGroupByPath(found->getPath()));
    const std::wstring accepted = acceptedSharesDsIdFor(kTestUserId).getPath();
    EXPECT_EQ(nullptr, m_module.getContactByPath(accepted.c_str()));
    std::unique_ptr<OV::OvContactGroup> group(m_module.getContactGroupByPath(accepted.c_str()));
    ASSERT_TRUE(group);
    EXPECT_STREQ(L"accepted", group->getDisplayName());
    EXPECT_EQ(nullptr, m_module.getContactByPath(L""));
}

TEST_F(OvContactModuleTest, GroupsAreAddedByNameAndOnlyTheUsersOwnAreRemoved)
{
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(m_session.get()));
    saveBuiltInGroups();
    ASSERT_TRUE(heard(L"group blocked 0"));
    EXPECT_EQ(OV::OvContactModule::ADD_OK, m_module.addContactGroup(L" Family "));
    // Group names are trimmed like addresses but keep their case: "Family\t" meets the existing
    // "Family", while a search for "family" finds nothing.
    EXPECT_EQ(OV::OvContactModule::ADD_EXISTS, m_module.addContactGroup(L"Family"));
    EXPECT_EQ(OV::OvContactModule::ADD_EXISTS, m_module.addContactGroup(L"Family\t"));
    EXPECT_EQ(OV::OvContactModule::ADD_EMPTY, m_module.addContactGroup(L""));
    EXPECT_EQ(OV::OvContactModule::ADD_EMPTY, m_module.addContactGroup(L"  "));
    EXPECT_EQ(nullptr, m_module.findContactGroup(L"family")) << "names match exactly";
    ASSERT_TRUE(heard(L"group Family 0"));

    std::vector<std::wstring> names;
    std::unique_ptr<OV::OvContactGroupIterator> groups(m_module.getContactGroups());
    while (groups->hasNext()) {
        std::unique_ptr<OV::OvContactGroup> group(groups->next());
        names.push_back(group->getDisplayName());
    }
    EXPECT_EQ(nullptr, groups->next());
    // Sorting makes the check independent of the order in which the groups are yielded. Capital
    // letters sort before small ones, so "Family" comes first in the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"Family", L"accepted", L"blocked", L"pending"}), names);

    // Members of the user's own group, through the group wrapper. The
    // module's own changes come back as updates only.
    ASSERT_EQ(OV::OvContactModule::ADD_OK, m_module.addContact(L"ann@x.org", L"", L""));
    std::unique_ptr<OV::OvContact> ann(m_module.findContact(L"ann@x.org"));
    std::unique_ptr<OV::OvContactGroup> family(m_module.findContactGroup(L"Family"));
    ASSERT_TRUE(ann && family);
    // Changes made through the wrapper show in getContacts() at once, without running the queue. A
    // null contact is ignored.
    family->addContact(ann.get());
    family->addContact(nullptr);
    EXPECT_EQ(std::vector<std::wstring>{L"ann@x.org"}, contactAddresses(family->getContacts()));
    family->removeContact(ann.get());
    EXPECT_EQ(std::vector<std::wstring>{}, contactAddresses(family->getContacts()));

    // A contact that joins the group elsewhere (another session) is heard as
    // a member, and leaving as leaving.
    ::OvContact joiner;
    joiner.setPath(userPath(L"contact_joiner"));
    joiner.setEmailAddr(L"joe@x.org");
    // Membership is held by the contact and names the group's path, so saving the contact alone
    // makes it a member. The vector must be "contacts"; entries in other vectors aren't reported
    // as members.
    joiner.addMembership(OvPath(family->getPath()), L"contacts", 1024, false);
    ASSERT_EQ(0, store().saveObject(joiner, 0));
    // For members, 3 means joined and 4 means left. Contacts and groups use other numbers: 0 for
    // added and 2 for removed.
    ASSERT_TRUE(heard(L"member Family joe@x.org 3")) << testing::PrintToString(m_listener.calls);
    EXPECT_EQ(std::vector<std::wstring>{L"joe@x.org"}, contactAddresses(family->getContacts()));
    // The vector name comes first here and the path second, the reverse of addMembership.
    joiner.removeMembership(L"contacts", OvPath(family->getPath()));
    ASSERT_EQ(0, store().saveObject(joiner, 0));
    ASSERT_TRUE(heard(L"member Family joe@x.org 4")) << testing::PrintToString(m_listener.calls);
    // The wrapper is released before its group is removed below.
    family.reset();

    // Removing a built-in group or an unknown name is quietly ignored and sends no event. "Family"
    // is removed last because its event gives the test something to wait for.
    for (const wchar_t* name : {L"accepted", L"pending", L"blocked", L"nobody"})
        m_module.removeContactGroup(name);
    m_module.removeContactGroup(L"Family");
    ASSERT_TRUE(heard(L"group Family 2"));
    for (const wchar_t* name : {L"accepted", L"pending", L"blocked"}) {
        std::unique_ptr<OV::OvContactGroup> kept(m_module.findContactGroup(name));
        EXPECT_TRUE(kept) << name;
        EXPECT_FALSE(m_listener.heard(L"group " + std::wstring(name) + L" 2"));
    }
    EXPECT_EQ(nullptr, m_module.findContactGroup(L"Family"));
}

TEST_F(OvContactModuleTest, OnlyContactsEnteringOrLeavingTheContactsVectorAreReported)
{
    // These objects are never saved and the module isn't started. The test calls refVectorChange
    // directly, and the listener hears the result during that call.
    OvContactGroup group;
    group.setName(L"g");
    ::OvContact contact;
    contact.setEmailAddr(L"c@x.org");
    struct MembershipCase {
        const wchar_t* vector;
        OvDatastoreObject* member;
        int change;
        const wchar_t* heard; // null: nothing
    };
    // Change 1 on entering is passed on as 3, and change 2 on leaving as 4; the other changes
    // tried, 3 and 0, give nothing. The last two cases have a valid change but the wrong vector,
    // or a group in place of a contact.
    const MembershipCase cases[] = {
        {L"contacts", &contact, 1, L"member g c@x.org 3"}, {L"contacts", &contact, 2, L"member g c@x.org 4"},
        {L"contacts", &contact, 3, nullptr},               {L"contacts", &contact, 0, nullptr},
        {L"files", &contact, 1, nullptr},                  {L"contacts", &group, 1, nullptr},
    };
    for (const MembershipCase& c : cases) {
        // Clearing before each case lets the whole list be compared, so an extra call fails the
        // test as surely as a missing one.
        m_listener.calls.clear();
        m_module.refVectorChange(&group, c.vector, c.member, c.change, {}, {}, false);
        EXPECT_EQ(c.heard ? std::vector<std::wstring>{c.heard} : std::vector<std::wstring>{}, m_listener.calls)
            << c.vector << " " << c.change;
    }
    m_module.setListener(nullptr);
    m_listener.calls.clear();
    m_module.refVectorChange(&group, L"contacts", &contact, 1, {}, {}, false);
    EXPECT_TRUE(m_listener.calls.empty());
}

TEST_F(OvContactModuleTest, WithoutAListenerTheModuleNeverBecomesReady)
{
    m_module.setListener(nullptr);
    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(m_session.get()));
    saveBuiltInGroups();
    // With no listener to hear the groups, the test waits until the blocked group, saved last, can
    // be read. Each try makes a new iterator, which the unique_ptr frees.
    ASSERT_TRUE(drain([&] {
        std::unique_ptr<OV::OvContactIterator> blocked(m_module.getBlockedShareContacts());
        return blocked != nullptr;
    }));
    ASSERT_EQ(OV::OvContactModule::ADD_OK, m_module.addContact(L"dan@x.org", L"", L""));
    // Groups and contacts work fully without a listener; only the ready state is held back.
    EXPECT_EQ(std::vector<std::wstring>{L"dan@x.org"}, contactAddresses(m_module.getAcceptedShareContacts()));
    EXPECT_FALSE(m_module.isReady());

    // A later listener hears the next group, and only then is the module ready.
    m_module.setListener(&m_listener);
    // The built-in groups have already been delivered, so a new group is needed to reach the
    // listener. Its arrival first brings "ready" and then "group late 0".
    ASSERT_EQ(OV::OvContactModule::ADD_OK, m_module.addContactGroup(L"late"));
    ASSERT_TRUE(heard(L"group late 0"));
    EXPECT_TRUE(m_module.isReady());
    EXPECT_EQ(L"ready", m_listener.calls.front());

    // Stopped, the groups went with the result set.
    EXPECT_EQ(OV::OvModule::OV_MODULE_OK, stopModule());
    EXPECT_FALSE(m_module.isReady());
    // After the stop the getters answer null, as they did before the groups arrived, even though
    // the contact was added successfully.
    EXPECT_EQ(nullptr, m_module.getAcceptedShareContacts());
    EXPECT_EQ(nullptr, m_module.findContact(L"dan@x.org"));
    // A null session is refused with the same status as a foreign one.
    EXPECT_EQ(OV::OvModule::OV_MODULE_FOREIGN_SESSION, m_module.start(nullptr));
}

TEST_F(OvContactModuleTest, RemovingAContactWithdrawsItsSharesThenRemovesIt)
{
    // An album of the user shared with the address: its share list holds an
    // element for the recipient.
    OvAlbum album;
    album.setPath(userPath(L"album_7"));
    album.setSortRank(1);
    ASSERT_EQ(0, store().saveObject(album, 0));
    OvShareListElem element;
    element.setPath(userPath(L"share_1"));
    element.setRecipEmail(L"eve@x.org");
    // The membership ties the element to the album's share list for the default permissions key.
    // This link is how the removal can get from the recipient's address to the album.
    element.addMembership(album.getPath(), OvCollection::getShareListName(OvCollection::kDefaultPermsKey), 1024,
                          false);
    ASSERT_EQ(0, store().saveObject(element, 0));

    ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(m_session.get()));
    saveBuiltInGroups();
    ASSERT_EQ(OV::OvContactModule::ADD_OK, m_module.addContact(L"Eve@X.org", L"", L""));
    ASSERT_TRUE(heard(L"contact eve@x.org 0"));
    m_module.removeContact(L"EVE@x.org");

    std::unique_ptr<::OvRecord> stored;
    // The request is looked up without running the queue, so removeContact must have stored it
    // before returning. It carries the lower-case address.
    ASSERT_EQ(0, store().getObjectWithTest(OvObjectType(L"OvShareListRmvRequest"),
                                           OvEqualOp("recip_name", OvValue(L"eve@x.org"), false),
                                           store().getDefaultPath(), stored))
        << "an unshare request was filed";
    OvShareListRmvRequest request;
    request.load(*stored);
    EXPECT_EQ(L"eve@x.org", request.getRecipName());
    // The request points to the album through its "pending_unshares" membership, which tells which
    // album is to be withdrawn from the recipient.
    EXPECT_TRUE(request.findMembership(album.getPath(), L"pending_unshares", false));

    // The removal of the contact itself is heard as change 2, and from then on the address is no
    // longer found.
    ASSERT_TRUE(heard(L"contact eve@x.org 2")) << testing::PrintToString(m_listener.calls);
    EXPECT_EQ(nullptr, m_module.findContact(L"eve@x.org"));
    // An unknown address changes nothing.
    m_module.removeContact(L"nobody@x.org");
    // Null is accepted as well and needs no check by the caller.
    m_module.removeContact(nullptr);
}

} // namespace
