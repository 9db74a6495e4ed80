// The four query tests over file group records (versions to upload, to
// download, cached, cached until an upload the server now has), against a
// table of groups.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvFileGroup.h"
#include "OvFileGroupQueryCases.h"
#include "OvRecord.h"
#include "OvTestOp.h"

namespace {

TEST(OvFileGroupQueryTest, FourTreesSelectGroupsByTheirVersions)
{
    const std::unique_ptr<OvTestOp> upload = OvFileGroup::createNeedsUploadTest();
    const std::unique_ptr<OvTestOp> download = OvFileGroup::createNeedsDownloadTest();
    const std::unique_ptr<OvTestOp> cached = OvFileGroup::createCachedFilesTest();
    const std::unique_ptr<OvTestOp> pending = OvFileGroup::createCachePendingUploadTest();
    for (const GroupQueryCase& c : groupQueryCases()) {
        SCOPED_TRACE(c.name);
        const OvRecord record = groupQueryRecord(c);
        EXPECT_EQ(c.upload, upload->test(record));
        EXPECT_EQ(c.download, download->test(record));
        EXPECT_EQ(c.cached, cached->test(record));
        EXPECT_EQ(c.pendingUpload, pending->test(record));
    }
}

} // namespace
