// The sync status record and the "sync" event that carries it.
#include <gtest/gtest.h>

#include <sstream>

#include "OvPlatformEventTypes.h"
#include "OvRecord.h"
#include "OvSyncStatus.h"

// Checks the field names and zero defaults of a saved status, its text form, and the trip of a
// status through an event's record.
TEST(OvSyncStatusTest, FreshRecordSavesEveryFieldAsZeroAndTheEventCarriesACopy)
{
    const OvSyncStatus fresh;
    OvRecord record;
    fresh.save(record);
    // Both start out non-zero, so a read that left them untouched could not pass for a zero.
    uint32_t u = 1;
    bool b = true;
    for (const char* name : {"pendingDownloads", "completedUploads", "changeMask", "upload_bw", "download_bw"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(OvRecord::kFieldRead, record.getUIntField(name, u));
        EXPECT_EQ(0u, u);
    }
    for (const char* name : {"sync_started", "connected"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(OvRecord::kFieldRead, record.getBoolField(name, b));
        EXPECT_FALSE(b);
    }

    // The counters get different values, so two fields swapped on the way would show. The change
    // mask is not part of the text and is checked only after the load.
    OvSyncStatus status;
    status.connected = true;
    status.completedUploads = 3;
    status.pendingDownloads = 4;
    status.changeMask = 64;
    std::wostringstream text;
    text << status;
    EXPECT_EQ(L"connected=true completed_uploads=3 pending_downloads=4", text.str());

    // Through a record and back, as a published event is stored.
    OvSyncEvent event(L"sync", status);
    OvRecord saved;
    event.save(saved);
    OvSyncEvent loaded;
    loaded.load(saved);
    EXPECT_TRUE(loaded.getStatus().connected);
    EXPECT_EQ(64u, loaded.getStatus().changeMask);
    EXPECT_EQ(3u, loaded.getStatus().completedUploads);
    EXPECT_EQ(4u, loaded.getStatus().pendingDownloads);
}
