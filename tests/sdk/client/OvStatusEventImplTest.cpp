/*
 * Checks the read-only view over a core status event: its plain values and texts, its busy flag,
 * and its iterators over running uploads and downloads. Each test fills a core event, gives its
 * address to a view and compares what the view's getters return. Texts, iterators and the statuses
 * they yield belong to the caller, so the tests take them into a unique_ptr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvFileTransferStatus.h"
#include "OvPath.h"
#include "OvStatusEvent.h"
#include "OvStatusEventImpl.h"

namespace {

// This is 4294979641. Cut to 32 bits it would read 12345, so a narrowing anywhere on the way shows
// up as a wrong value.
constexpr int64_t kAbove4GiB = (int64_t(1) << 32) + 12345;

// Takes ownership of the array and frees it on return. Null becomes "<null>", so it can't pass for
// an empty text.
std::wstring takeText(wchar_t* text)
{
    std::unique_ptr<wchar_t[]> owned(text);
    return owned ? std::wstring(owned.get()) : std::wstring(L"<null>");
}

TEST(OvStatusEventImplTest, ScalarsComeFromTheEventUnchanged)
{
    ::OvStatusEvent core(true, true, L"/home/u/watch", L"", 1200, 3400, 7, kAbove4GiB);
    const OVIMPL::OvStatusEventImpl view(&core);
    EXPECT_TRUE(view.isConnected());
    EXPECT_TRUE(view.isMetadataSyncActive());
    EXPECT_EQ(view.getUploadBandwidth(), 1200);
    EXPECT_EQ(view.getDownloadBandwidth(), 3400);
    EXPECT_EQ(view.getUploadCount(), 7);
    EXPECT_EQ(view.getUploadBytes(), kAbove4GiB);
    EXPECT_EQ(takeText(view.getFsWatchStatus()), L"/home/u/watch");
    // An empty text is still a new array, never null.
    EXPECT_EQ(takeText(view.getFsScanStatus()), L"");
}

TEST(OvStatusEventImplTest, FileSystemIsBusyWhileEitherTextIsSet)
{
    struct Case {
        const wchar_t* watch;
        const wchar_t* scan;
        bool busy;
    };
    // These are all four combinations of the two texts. The flags and counts of the event stay
    // false and zero, so only the texts can make the file system busy.
    const std::vector<Case> cases = {
        {L"", L"", false},
        {L"", L"/scan/here", true},
        {L"/watch/here", L"", true},
        {L"/watch/here", L"/scan/here", true},
    };
    for (const Case& c : cases) {
        ::OvStatusEvent core(false, false, c.watch, c.scan, 0, 0, 0, 0);
        EXPECT_EQ(OVIMPL::OvStatusEventImpl(&core).isFileSystemBusy(), c.busy)
            << "watch '" << c.watch << "' scan '" << c.scan << "'";
    }
}

TEST(OvStatusEventImplTest, NoTransfersGiveNoIterators)
{
    ::OvStatusEvent core;
    const OVIMPL::OvStatusEventImpl view(&core);
    EXPECT_FALSE(view.hasDownloads());
    // With an empty list the getter returns null, not an iterator without elements, so a caller
    // must test the pointer before calling hasNext().
    EXPECT_EQ(view.getDownloads(), nullptr);
    EXPECT_EQ(view.getUploads(), nullptr);
}

TEST(OvStatusEventImplTest, IteratorsWalkTheListsInOrderAndStopAtTheEnd)
{
    ::OvStatusEvent core;
    // The last two arguments are the offset and the total. Both are above 4 GiB and differ by one,
    // so a mix-up or a loss of high bits in either is seen.
    core.getUploads().emplace_back(OvPath(L"/1/a"), L"k1", L"first.txt", kAbove4GiB, kAbove4GiB + 1);
    core.getUploads().emplace_back(OvPath(L"/1/b"), L"k2", L"second.txt", 5, 10);
    core.getDownloads().emplace_back(OvPath(L"/1/c"), L"k3", L"third.txt", 0, 99);
    const OVIMPL::OvStatusEventImpl view(&core);
    EXPECT_TRUE(view.hasDownloads());

    std::unique_ptr<OV::OvFileTransferStatusIterator> uploads(view.getUploads());
    ASSERT_NE(uploads, nullptr);
    struct Expected {
        const wchar_t* dsid;
        const wchar_t* name;
        int64_t offset;
        int64_t total;
    };
    const std::vector<Expected> expected = {
        {L"/1/a", L"first.txt", kAbove4GiB, kAbove4GiB + 1},
        {L"/1/b", L"second.txt", 5, 10},
    };
    for (const Expected& e : expected) {
        // The assertions stop the test here, before a null status could be dereferenced below.
        ASSERT_TRUE(uploads->hasNext());
        std::unique_ptr<OV::OvFileTransferStatus> status(uploads->next());
        ASSERT_NE(status, nullptr);
        EXPECT_STREQ(status->getDsid(), e.dsid);
        EXPECT_STREQ(status->getDisplayName(), e.name);
        EXPECT_EQ(status->getOffset(), e.offset);
        EXPECT_EQ(status->getTotalBytes(), e.total);
    }
    EXPECT_FALSE(uploads->hasNext());
    EXPECT_EQ(uploads->next(), nullptr);
    // The end stays the end.
    EXPECT_EQ(uploads->next(), nullptr);

    std::unique_ptr<OV::OvFileTransferStatusIterator> downloads(view.getDownloads());
    ASSERT_NE(downloads, nullptr);
    // next() is called without hasNext() before it, so the iterator must not rely on that call to
    // reach its first element.
    std::unique_ptr<OV::OvFileTransferStatus> only(downloads->next());
    ASSERT_NE(only, nullptr);
    EXPECT_STREQ(only->getDisplayName(), L"third.txt");
    EXPECT_FALSE(downloads->hasNext());
}

} // namespace
