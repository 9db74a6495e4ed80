// The sharing module over the core's session: albums wrapped as the program
// holds them, the requests filed for a recipient, and what files nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OvAlbum.h"
#include "OvContact.h"
#include "OvContactImpl.h"
#include "OvDatastoreSession.h"
#include "OvException.h"
#include "OvFolder.h"
#include "OvModuleTestSession.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordImpl.h"
#include "OvResultSet.h"
#include "OvSession.h"
#include "OvShareRequest.h"
#include "OvSharingModuleImpl.h"

namespace {

// Every test starts with one saved album and a started module. What the module did is read back
// from the store, not from the module, so a test sees the request as it was stored.
class OvSharingModuleTest : public OvModuleTestSession {
protected:
    // The base set-up must run first, since the store and the session used here come from it. A
    // failed ASSERT in SetUp keeps the test body from running, so no test works with an unsaved
    // album or a module that did not start.
    void SetUp() override
    {
        OvModuleTestSession::SetUp();
        m_album.setPath(userPath(L"album_1"));
        m_album.setSortRank(1);
        ASSERT_EQ(0, store().saveObject(m_album, 0));
        ASSERT_EQ(OV::OvModule::OV_MODULE_OK, m_module.start(m_session.get()));
    }

    // A record saved without a path is kept at the session's default path:
    // the request filed last, when it is of that kind.
    template <class Request>
    std::unique_ptr<Request> filedRequest()
    {
        std::unique_ptr<::OvRecord> stored;
        if (store().getRecord(stored, store().getDefaultPath()) != 0)
            return nullptr;
        auto request = std::make_unique<Request>();
        // A record that will not load as Request counts as "not filed": the caller's ASSERT_TRUE
        // then fails, rather than an exception ending the test.
        try {
            request->load(*stored);
        } catch (const OvException&) {
            return nullptr;
        }
        return request;
    }

    // Unlike filedRequest, this accepts a record of whatever kind, so a request of the wrong type
    // also counts as filed.
    bool filedAnything()
    {
        std::unique_ptr<::OvRecord> stored;
        return store().getRecord(stored, store().getDefaultPath()) == 0;
    }

    OvAlbum m_album;
    OVIMPL::OvSharingModuleImpl m_module;
};

TEST_F(OvSharingModuleTest, SharingAnAlbumFilesOneRequestForTheNormalisedRecipient)
{
    EXPECT_TRUE(m_module.isReady());
    OVIMPL::OvRecordImpl album(&m_album);
    OV::OvRecord* records[] = {&album};
    m_module.shareAlbums(records, 1, L" Bob@Example.ORG ", nullptr, nullptr, nullptr);

    const std::unique_ptr<OvShareListAddRequest> request = filedRequest<OvShareListAddRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(L"bob@example.org", request->getRecipName());
    EXPECT_EQ(1u, request->getStatusCode());
    EXPECT_EQ(L"default_perms", request->getPermSetKey());
    EXPECT_EQ(L"", request->getEmailMsg()) << "a null message is sent as none";
    EXPECT_TRUE(request->findMembership(m_album.getPath(), L"pending_shares", false));

    // The removal is filed at the same default path as the add request, so the add request has to
    // be read and checked before this call.
    m_module.unshareAlbum(&album, L"BOB@example.org");
    const std::unique_ptr<OvShareListRmvRequest> removal = filedRequest<OvShareListRmvRequest>();
    ASSERT_TRUE(removal);
    EXPECT_EQ(L"bob@example.org", removal->getRecipName());
    EXPECT_TRUE(removal->findMembership(m_album.getPath(), L"pending_unshares", false));
}

TEST_F(OvSharingModuleTest, AContactNamesTheRecipientOfShareRecord)
{
    ::OvContact person;
    // The mixed case shows that an address taken from a contact is lower-cased just like one
    // passed as text.
    person.setEmailAddr(L"Carol@Example.org");
    OVIMPL::OvContactImpl contact(&person);
    OVIMPL::OvRecordImpl album(&m_album);
    OV::OvRecord* records[] = {&album};
    m_module.shareRecord(records, 1, &contact, nullptr, nullptr, L"look");

    const std::unique_ptr<OvShareListAddRequest> request = filedRequest<OvShareListAddRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(L"carol@example.org", request->getRecipName());
    EXPECT_EQ(L"look", request->getEmailMsg());
}

// Each case must leave the default path empty: nothing was filed.
TEST_F(OvSharingModuleTest, NothingIsFiledWithoutAnAlbumARecipientOrAStart)
{
    OvFolder folder;
    folder.setPath(userPath(L"folder_1"));
    OVIMPL::OvRecordImpl notAnAlbum(&folder);
    OVIMPL::OvRecordImpl album(&m_album);
    OV::OvRecord* albums[] = {&album};
    // Neither entry can be shared: the first wraps a folder, the second is null.
    OV::OvRecord* folders[] = {&notAnAlbum, nullptr};

    m_module.shareAlbums(albums, 0, L"bob@example.org", nullptr, nullptr, L"");
    m_module.shareAlbums(folders, 2, L"bob@example.org", nullptr, nullptr, L"");
    m_module.shareAlbums(albums, 1, L" \t ", nullptr, nullptr, L"");
    // Here the album is valid and the recipient is the wrong kind: a wrapped folder where a
    // contact is needed.
    m_module.shareRecord(albums, 1, &notAnAlbum, nullptr, nullptr, L"");
    m_module.unshareAlbum(&notAnAlbum, L"bob@example.org");
    m_module.unshareAlbum(nullptr, L"bob@example.org");
    EXPECT_FALSE(filedAnything());

    EXPECT_EQ(OV::OvModule::OV_MODULE_OK, m_module.stop());
    EXPECT_FALSE(m_module.isReady());
    // Album and address are both usable now, so only the stopped module can be why nothing is
    // filed.
    m_module.shareAlbums(albums, 1, L"bob@example.org", nullptr, nullptr, L"");
    m_module.unshareAlbum(&album, L"bob@example.org");
    EXPECT_FALSE(filedAnything());
    EXPECT_EQ(OV::OvModule::OV_MODULE_FOREIGN_SESSION, m_module.start(nullptr));
}

} // namespace
