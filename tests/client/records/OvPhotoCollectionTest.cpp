// Sharing albums with a person: the share-list requests filed through a
// datastore session on an in-memory volume, the preparation of the user's
// own albums, and recipients that name nobody.
#include "OvPhotoCollection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OvAlbum.h"
#include "OvDatastoreSession.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvShareRequest.h"
#include "OvTestMemSession.h"

// Gives each test its own in-memory volume with one album stored at /ov/7/a_1. The session's
// default path is left to the tests, since it decides whether that album counts as the user's own.
class OvPhotoCollectionTest : public ::testing::Test {
protected:
    OvPhotoCollectionTest()
    {
        m_album.setPath(OvPath(L"/ov/7/a_1"));
        // Checked with EXPECT because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(0, m_session->saveObject(m_album, 0));
    }

    // The volume keeps a record saved without a path at the session's
    // default path: the request filed last.
    template <class Request>
    std::unique_ptr<Request> filedRequest()
    {
        std::unique_ptr<OvRecord> stored;
        if (m_session->getRecord(stored, m_session->getDefaultPath()) != 0)
            return nullptr;
        // The caller must name the class that was filed last. A later request lands at the same
        // path, so a request has to be read before the next one is filed.
        auto request = std::make_unique<Request>();
        request->load(*stored);
        return request;
    }

    bool storedAlbumReshare()
    {
        // Read from the volume and not from m_album, so a flag changed only in memory does not
        // count.
        std::unique_ptr<OvRecord> stored;
        EXPECT_EQ(0, m_session->getRecord(stored, OvPath(L"/ov/7/a_1")));
        OvAlbum album;
        album.load(*stored);
        return album.getReshare();
    }

    // Declared first because the session pointer and the volume reference below are taken from it,
    // and members are initialised in declaration order.
    OvTestMemSession m_memSession;
    OvDatastoreSession* m_session = &m_memSession.session();
    OvTestMemVolume& m_volume = m_memSession.volume();
    OvAlbum m_album;
};

TEST_F(OvPhotoCollectionTest, SharingAnOwnAlbumPreparesItAndFilesOneRequestForTheNormalisedRecipient)
{
    // /ov/7 contains the album's path /ov/7/a_1, which makes the album the user's own and not a
    // reshare.
    m_session->setDefaultPath(OvPath(L"/ov/7"));
    EXPECT_FALSE(OvPhotoCollection::isReshare({&m_album, OvAlbum::kFilesVector}, *m_session));
    OvAlbum::shareAlbums(L" \tBob@Example.ORG \r\n", L"our trip", *m_session, {&m_album});

    const std::unique_ptr<OvShareListAddRequest> request = filedRequest<OvShareListAddRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(L"bob@example.org", request->getRecipName());
    EXPECT_EQ(1u, request->getStatusCode());
    EXPECT_EQ(L"default_perms", request->getPermSetKey());
    EXPECT_TRUE(request->getSendEmail());
    EXPECT_EQ(L"our trip", request->getEmailMsg());
    ASSERT_EQ(1u, request->getTargetPaths().size());
    EXPECT_EQ(OvPath(L"/ov/7/a_1"), request->getTargetPaths()[0]);
    EXPECT_TRUE(request->findMembership(OvPath(L"/ov/7/a_1"), L"pending_shares", false));
    // The album itself was prepared: marked as shared on and saved.
    EXPECT_TRUE(storedAlbumReshare());

    // The different spelling must lead to the same name the share used, or the removal would not
    // match it.
    OvAlbum::unshareAlbum(m_album, L"BOB@example.org", *m_session);
    const std::unique_ptr<OvShareListRmvRequest> removal = filedRequest<OvShareListRmvRequest>();
    ASSERT_TRUE(removal);
    EXPECT_EQ(L"bob@example.org", removal->getRecipName());
    EXPECT_EQ(1u, removal->getStatusCode());
    EXPECT_EQ(L"default_perms", removal->getPermSetKey());
    EXPECT_TRUE(removal->findMembership(OvPath(L"/ov/7/a_1"), L"pending_unshares", false));
}

TEST_F(OvPhotoCollectionTest, AnAlbumOutsideTheDefaultPathIsPassedOnWithoutPreparation)
{
    // Neither another root nor an empty default path contains the album, so both count as a
    // reshare.
    for (const wchar_t* defaultPath : {L"/ov/8", L""}) {
        m_session->setDefaultPath(OvPath(defaultPath));
        EXPECT_TRUE(OvPhotoCollection::isReshare({&m_album, OvAlbum::kFilesVector}, *m_session));
    }
    m_session->setDefaultPath(OvPath(L"/ov/8"));
    OvAlbum::shareAlbums(L"bob@example.org", L"", *m_session, {&m_album});
    // The stored album keeps its flag unset, yet the request is still filed, as the record at
    // /ov/8 shows.
    EXPECT_FALSE(storedAlbumReshare());
    std::unique_ptr<OvRecord> stored;
    ASSERT_EQ(0, m_session->getRecord(stored, OvPath(L"/ov/8")));
}

TEST_F(OvPhotoCollectionTest, ARecipientThatIsEmptyOnceTrimmedFilesNothing)
{
    m_session->setDefaultPath(OvPath(L"/ov/7"));
    // Taken after the fixture's own save. An unchanged count proves that neither a request nor an
    // album reached the volume.
    const int before = m_volume.calls();
    for (const wchar_t* nobody : {L"", L"  ", L"\t\r\n "}) {
        OvAlbum::shareAlbums(nobody, L"hello", *m_session, {&m_album});
        OvAlbum::unshareAlbum(m_album, nobody, *m_session);
    }
    EXPECT_EQ(before, m_volume.calls());
    EXPECT_FALSE(storedAlbumReshare());

    struct NameCase {
        const wchar_t* given;
        const wchar_t* normalised;
    };
    // Only the ends are trimmed: the space inside "Two Words" stays, while the letters are
    // lowered.
    for (const NameCase& c : {NameCase{L" A@B.c ", L"a@b.c"}, NameCase{L"x", L"x"}, NameCase{L"\n\t", L""},
                              NameCase{L"Two Words", L"two words"}})
        EXPECT_EQ(OvString(c.normalised), OvPhotoCollection::normalizeRecipient(c.given));
}
