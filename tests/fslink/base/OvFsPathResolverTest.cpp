// Resolving folded paths to the spelling on disk on real trees: case clashes,
// names that cannot be folded, listings that went stale, long paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "OvFileNameHandler.h"
#include "OvFsCaseClashEvent.h"
#include "OvFsFileStat.h"
#include "OvFsInfo.h"
#include "OvFsPathResolver.h"
#include "OvLog.h"
#include "OvPlatformEventListener.h"
#include "OvPlatformFile.h"
#include "OvTestLogCapture.h"
#include "OvTempDir.h"
#include "OvTestUnprivileged.h"
#include "OvThreadTaskManager.h"

namespace {

OvString foldedPath(const std::string& path)
{
    OvString folded = ovFromOsString(path);
    OvFileNameHandler::toUpperCase(folded);
    return folded;
}

// Records the case-clash events as they are published.
class CaseClashRecorder : public OvPlatformEventListener {
public:
    explicit CaseClashRecorder(OvTaskManager* tasks) : OvPlatformEventListener(tasks) { attach(); }
    ~CaseClashRecorder() override { detach(); }
    bool acceptsEvent(OvPlatformEvent* event) override
    {
        if (auto* clash = dynamic_cast<OvFsCaseClashEvent*>(event)) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_clashes.push_back({clash->getName(), clash->getFolder(), clash->getKept(), clash->getOthers()});
        }
        return false;
    }
    void handleEvent(OvPlatformEvent*) override {}

    struct Clash {
        OvString name;
        OvString folder;
        OvString kept;
        std::vector<OvString> others;
    };
    std::vector<Clash> clashes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_clashes;
    }

private:
    std::mutex m_lock;
    std::vector<Clash> m_clashes;
};

// A tree with Docs/Report.txt below the temp directory.
class OvFsPathResolverTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir(m_temp.file("Docs").c_str(), 0755));
        ovTestWriteFile(m_temp.file("Docs/Report.txt"), "r");
    }

    int resolve(const OvString& path, OvString& out, int64_t preferred = 0)
    {
        return m_resolver.resolve(path, out, preferred);
    }

    OvTempDir m_temp;
    OvFsPathResolver m_resolver;
};

} // namespace

TEST_F(OvFsPathResolverTest, ResolvesEachComponentToItsSpellingOnDisk)
{
    const std::string base = m_temp.path();
    struct Case {
        OvString path;
        int status;
        std::string expected;
    };
    const Case cases[] = {
        {foldedPath(base + "/Docs/Report.txt"), 0, base + "/Docs/Report.txt"},
        {ovFromOsString(base + "/docs/report.txt"), 0, base + "/Docs/Report.txt"},
        {ovFromOsString(base + "/Docs/Report.txt"), 0, base + "/Docs/Report.txt"},
        {foldedPath(base + "/Docs/"), 0, base + "/Docs"},
        {ovFromOsString(base + "//docs/./report.txt"), 0, base + "/Docs/Report.txt"},
        {ovFromOsString(base + "\\DOCS\\REPORT.TXT"), 0, base + "/Docs/Report.txt"},
        {foldedPath(base + "/Docs/Missing.txt"), 4, ""},
        {foldedPath(base + "/Nope/Report.txt"), 4, ""},
        {foldedPath(base + "/Docs/Report.txt/x"), 4, ""},
        {foldedPath(base + "/Docs/../Docs"), 4, ""},
        {L"relative/path", 4, ""},
    };
    for (const Case& c : cases) {
        OvString out = L"untouched";
        EXPECT_EQ(resolve(c.path, out), c.status) << ovToOsString(c.path);
        if (c.status == 0)
            EXPECT_EQ(out, ovFromOsString(c.expected)) << ovToOsString(c.path);
    }
    OvString out;
    EXPECT_EQ(OvFsFileStat::getLongPathName(foldedPath(base + "/Docs/Report.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(base + "/Docs/Report.txt"));

    // The engine stats its folded paths: the entry is found, under its real name.
    OvFsInfo info;
    OvString canonical;
    ASSERT_EQ(OvFsFileStat::statEntry(foldedPath(base + "\\Docs\\Report.txt"), canonical, info), 0);
    EXPECT_EQ(canonical, ovFromOsString(base + "/Docs/Report.txt"));
    EXPECT_EQ(info.getFsPath(), foldedPath(base + "/Docs/Report.txt"));
    EXPECT_EQ(OvFsFileStat::statEntry(foldedPath(base + "/Docs/Gone.txt"), canonical, info), 1);
}

TEST_F(OvFsPathResolverTest, ACaseClashKeepsOneEntryAndIsReportedOnce)
{
    OvThreadTaskManager tasks(L"case-clash-events", nullptr);
    tasks.setNumThreads(1);
    tasks.start();
    auto recorder = std::make_unique<CaseClashRecorder>(&tasks);
    OvTestLogCapture log(ovGetLogger(L"fs.stat"), 8);
    const std::string docs = m_temp.file("Docs");
    // Report.txt was born first; byte order alone would pick REPORT.TXT.
    ovTestWriteFile(docs + "/REPORT.TXT", "R");
    ovplatform::EntryStatus first, second;
    ASSERT_EQ(0u, ovplatform::statNoFollow(docs + "/Report.txt", first));
    ASSERT_EQ(0u, ovplatform::statNoFollow(docs + "/REPORT.TXT", second));
    const bool birthKnown = first.birthTime != 0 && (first.birthTime != second.birthTime
                                                     || first.birthNanoseconds != second.birthNanoseconds);
    const std::string earliest = birthKnown ? "Report.txt" : "REPORT.TXT";
    const OvString key = foldedPath(docs + "/Report.txt");

    OvString out;
    struct Step {
        const char* what;
        int64_t preferred;
        std::string expected;
    };
    const Step steps[] = {
        {"preferred twin", static_cast<int64_t>(second.inode), "REPORT.TXT"},
        {"other preferred twin", static_cast<int64_t>(first.inode), "Report.txt"},
        {"no preference: the earliest born", 0, earliest},
        {"no preference again", 0, earliest},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(resolve(key, out, s.preferred), 0) << s.what;
        EXPECT_EQ(out, ovFromOsString(docs + "/" + s.expected)) << s.what;
    }
    // A third twin changes nothing: the choice made before holds.
    ovTestWriteFile(docs + "/report.txt", "3");
    m_resolver.invalidate(ovFromOsString(docs));
    ASSERT_EQ(resolve(key, out), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/" + earliest));

    size_t warnings = 0;
    for (const OvString& line : log.messages())
        warnings += line.find(L"case clash in \"" + ovFromOsString(docs) + L"\"") != OvString::npos;
    EXPECT_EQ(warnings, 1u);
    const auto clashes = recorder->clashes();
    recorder.reset();
    tasks.stop();
    ASSERT_EQ(clashes.size(), 1u);
    EXPECT_EQ(clashes[0].name, L"fs_case_clash");
    EXPECT_EQ(clashes[0].folder, ovFromOsString(docs));
    EXPECT_EQ(clashes[0].others.size(), 1u);
    // Nothing was renamed.
    for (const char* name : {"Report.txt", "REPORT.TXT", "report.txt"})
        EXPECT_EQ(::access((docs + "/" + name).c_str(), F_OK), 0) << name;
}

// The caller's file (Report.txt) is replaced by a new file renamed over it,
// as editors save, beside a twin REPORT.TXT (born before the new file, and
// first in byte order): asked for by its old number, or the new file's, the
// name it held answers, never its twin.
TEST_F(OvFsPathResolverTest, AReplacedFileIsFoundUnderItsNameNeverAsItsTwin)
{
    struct Case {
        const char* what;
        bool twinBeforeAsking;  // else the twin appears as the file is replaced
        bool numberToTwin;      // the old number goes on to the twin
    };
    const std::vector<Case> cases = {
        {"twin there when asked", true, false},
        // A link keeps the number here, standing in for the file system
        // handing it out again to the next file made, saved over the twin.
        {"old number handed on to the twin", true, true},
        {"asked while it stood alone", false, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string docs = m_temp.file("Row" + std::to_string(++row));
        ASSERT_EQ(0, ::mkdir(docs.c_str(), 0755));
        ovTestWriteFile(docs + "/Report.txt", "r");
        const OvString key = foldedPath(docs + "/Report.txt");
        ovplatform::EntryStatus kept;
        ASSERT_EQ(0u, ovplatform::statNoFollow(docs + "/Report.txt", kept));
        if (c.twinBeforeAsking)
            ovTestWriteFile(docs + "/REPORT.TXT", "twin");
        OvString out;
        ASSERT_EQ(resolve(key, out, static_cast<int64_t>(kept.inode)), 0);
        EXPECT_EQ(out, ovFromOsString(docs + "/Report.txt"));

        if (c.numberToTwin)
            ASSERT_EQ(0, ::link((docs + "/Report.txt").c_str(), m_temp.file("old number").c_str()));
        if (!c.twinBeforeAsking)
            ovTestWriteFile(docs + "/REPORT.TXT", "twin");
        ovTestWriteFile(m_temp.file("new"), "replaced");
        ASSERT_EQ(0, std::rename(m_temp.file("new").c_str(), (docs + "/Report.txt").c_str()));
        if (c.numberToTwin)
            ASSERT_EQ(0, std::rename(m_temp.file("old number").c_str(), (docs + "/REPORT.TXT").c_str()));
        m_resolver.invalidate(ovFromOsString(docs));
        ovplatform::EntryStatus replaced;
        ASSERT_EQ(0u, ovplatform::statNoFollow(docs + "/Report.txt", replaced));
        for (uint64_t number : {kept.inode, replaced.inode}) {
            ASSERT_EQ(resolve(key, out, static_cast<int64_t>(number)), 0);
            EXPECT_EQ(out, ovFromOsString(docs + "/Report.txt")) << number;
        }
    }
}

TEST_F(OvFsPathResolverTest, NamesWithoutAFoldedFormNeverMatch)
{
    const std::string docs = m_temp.file("Docs");
    ovTestWriteFile(docs + "/\xff" "bad", "x");
    ovTestWriteFile(docs + "/back\\slash", "x");
    OvTestLogCapture log(ovGetLogger(L"fs.stat"), 8);
    OvString out;
    // What a lossy decoding of the bad name would give.
    EXPECT_EQ(resolve(foldedPath(docs) + L"/\xFFFD" L"BAD", out), 4);
    // A backslash separates components, as everywhere in the core's paths.
    EXPECT_EQ(resolve(foldedPath(docs) + L"/BACK\\SLASH", out), 4);
    EXPECT_TRUE(log.contains(L"no \"BACK\" in"));
    // The others in the folder still resolve.
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/Report.txt"));
}

TEST_F(OvFsPathResolverTest, AListingThatWentStaleIsReadAgain)
{
    const std::string docs = m_temp.file("Docs");
    OvString out;
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out), 0);
    // Renamed behind the cache to another name, then to another case of it.
    ASSERT_EQ(0, std::rename((docs + "/Report.txt").c_str(), (docs + "/Summary.txt").c_str()));
    ASSERT_EQ(resolve(foldedPath(docs + "/Summary.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/Summary.txt"));
    ASSERT_EQ(0, std::rename((docs + "/Summary.txt").c_str(), (docs + "/SUMMARY.txt").c_str()));
    ASSERT_EQ(resolve(foldedPath(docs + "/Summary.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/SUMMARY.txt"));
    // The folder itself renamed in another case: its cached spelling is gone.
    const std::string renamed = m_temp.file("DOCS");
    ASSERT_EQ(0, std::rename(docs.c_str(), renamed.c_str()));
    ASSERT_EQ(resolve(foldedPath(docs + "/Summary.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(renamed + "/SUMMARY.txt"));
    ovTestWriteFile(renamed + "/Other.txt", "o");
    ASSERT_EQ(resolve(foldedPath(docs + "/other.txt"), out), 0);
    EXPECT_EQ(out, ovFromOsString(renamed + "/Other.txt"));
    ASSERT_EQ(0, ::unlink((renamed + "/SUMMARY.txt").c_str()));
    EXPECT_EQ(resolve(foldedPath(docs + "/Summary.txt"), out), 4);
}

// A twin that appears beside a cached name goes unseen while the listing is
// kept; dropping the folder's listing by its folded path lets it be chosen.
TEST_F(OvFsPathResolverTest, ListingDroppedByItsFoldedFolderIsReadAgain)
{
    const std::string docs = m_temp.file("Docs");
    OvString out;
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out), 0);
    ovTestWriteFile(docs + "/REPORT.TXT", "twin");
    struct stat twin;
    ASSERT_EQ(0, ::stat((docs + "/REPORT.TXT").c_str(), &twin));
    const int64_t twinId = static_cast<int64_t>(twin.st_ino);
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out, twinId), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/Report.txt"));
    // Another folder's listing, or a folder never listed, changes nothing.
    m_resolver.invalidateFolded(foldedPath(m_temp.file("Elsewhere")));
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out, twinId), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/Report.txt"));
    m_resolver.invalidateFolded(foldedPath(docs) + L"/");
    ASSERT_EQ(resolve(foldedPath(docs + "/Report.txt"), out, twinId), 0);
    EXPECT_EQ(out, ovFromOsString(docs + "/REPORT.TXT"));
}

TEST_F(OvFsPathResolverTest, LongPathsResolve)
{
    std::string path = m_temp.path();
    const std::string name(99, 'd');
    while (path.size() < 3000) {
        path += "/" + name + "X";
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)) << path.size();
    }
    ovTestWriteFile(path + "/Leaf", "x");
    OvString out;
    ASSERT_EQ(resolve(foldedPath(path + "/leaf"), out), 0);
    EXPECT_EQ(out, ovFromOsString(path + "/Leaf"));
    EXPECT_GE(out.size(), 3000u);
}

// A folder on the way that cannot be read fails otherwise than a missing
// name: what it holds may be there still.
TEST_F(OvFsPathResolverTest, AnUnreadableFolderOnTheWayFailsAsUnreadableNotMissing)
{
    OV_TEST_SKIP_UNLESS_UNPRIVILEGED();
    ASSERT_TRUE(OvTestUnprivileged::handOver(m_temp.path()));
    const std::string docs = m_temp.file("Docs");
    ASSERT_EQ(0, ::chmod(docs.c_str(), 0));
    const int result = OvTestUnprivileged::runInChild([&] {
        OvString out;
        const int below = resolve(foldedPath(docs + "/Report.txt"), out);
        const int missing = resolve(foldedPath(m_temp.file("Gone") + "/Report.txt"), out);
        return below == OvFsPathResolver::kResolveUnreadable && missing == OvFsPathResolver::kResolveFailed ? 0 : 1;
    });
    ::chmod(docs.c_str(), 0755);
    EXPECT_EQ(0, result);
}
