// The update cycle against the HTTP stand-in: which version-information files
// lead to an offer, how the request and the downloads are named and where
// they land, the checks that keep an installer from running, and what the
// program's answer does to the user's count of delayed updates.
#include "OvUpdateManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "OvLog.h"
#include "OvLogManager.h"
#include "OvConfigElement.h"
#include "OvTestCodeSigner.h"
#include "OvTestConfigElement.h"
#include "OvTestLogCapture.h"
#include "OvTestPatience.h"
#include "OvTestStorageService.h"
#include "OvUpdateStatus.h"
#include "OvUpdateTestBed.h"
#include "OvVersion.h"

namespace {

// One signer serves the whole process, so a pin taken with certificatePem() in one place matches a
// signature made with sign() in another. A second OvTestCodeSigner has the same name but is
// refused, which the impostor cases rely on.
const OvTestCodeSigner& updateSigner()
{
    static const OvTestCodeSigner* s = new OvTestCodeSigner(); // kept until process exit
    return *s;
}

// Every line of the update manager, its handler and the signature check.
OvLogger* updateLogs() { return ovGetLogger(L"libclient"); }

// A script of 17 bytes that the system can run and that exits with 0. Its length counts as well as
// its content, because the version file announces it and the download is held to it.
const std::string kInstaller = "#!/bin/sh\nexit 0\n";

class OvUpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.isRunning()) << m_service.log(); }

    std::string url(const std::string& path) const { return m_service.url(path); }

    // Serves a signed installer at /files/setup.sh and the file requiring
    // version required that names it (with the query ?x=1).
    void serveSignedUpdate(const std::string& required, const std::string& installer = kInstaller)
    {
        // The three files must agree: the signature covers exactly these bytes, and the announced
        // size is their length. The manager looks for the signature by adding .p7s to the path and
        // keeping the query, so setup.sh?x=1 leads to setup.sh.p7s?x=1.
        m_service.putFile("setup.sh", installer);
        m_service.putFile("setup.sh.p7s", updateSigner().sign(installer));
        m_service.putFile("version.xml", OvUpdateTestBed::versionFile(url("/files/setup.sh?x=1"), required,
                                                                      static_cast<int64_t>(installer.size())));
    }

    // Starts the bed's manager and returns the first of the outcomes logged.
    static OvString runCycle(OvUpdateTestBed& bed, const OvTestLogCapture& log, const std::vector<OvString>& outcomes)
    {
        // The caller creates the capture before this call, since the manager's thread may log as
        // soon as it starts. The return value is the entry of outcomes that matched, not the whole
        // logged line.
        bed.manager->start();
        return log.waitForAny(outcomes);
    }

    OvTestStorageService m_service;
};

// Fragments of the lines that can end a cycle. "user rejected" covers both the forced and the
// delayed rejection, and "Failed to get" several faults of the version file. An ending with no
// entry here would leave runCycle waiting for a line it does not know.
const std::vector<OvString> kCycleEnds = {
    L"No mandatory update found.",
    L"Failed to get",
    L"Could not download",
    L"Could not open",
    L"Could not parse",
    L"Skipping mandatory update",
    L"isVerified returned false.",
    L"handleDownloadComplete: user rejected",
    L"installWin32 failed.",
};

} // namespace

// Runs one whole cycle for each case and expects it to end without a call to the program. Several
// cases share an ending in kCycleEnds, so each names the longer line that tells its reason.
TEST_F(OvUpdateManagerTest, OffersOnlyANewerRequiredVersionFromAUsableFile)
{
    struct Case {
        const char* name;
        std::string file;
        const char* path;
        // The version the manager believes is running, set after the bed has configured the
        // library's own.
        OvVersion current;
        bool withHandler;
        const wchar_t* line;
    };
    const std::string installer = url("/files/setup.sh");
    const OvVersion running(1, 5, 0, 44676);
    // The refused files differ from a good one in as little as possible. The oversized one is a
    // valid file requiring 9.0.0 with kMaxSmallDownload spaces after it, and the one answered with
    // status 500 is valid too, so neither can be refused for its content. In "no version" the
    // 9.0.0 has type latest, which does not count as latest_required.
    const std::vector<Case> cases = {
        {"same version", OvUpdateTestBed::versionFile(installer, "1.5.0"), "/files/version.xml", running, true,
         L"No mandatory update found."},
        {"older version", OvUpdateTestBed::versionFile(installer, "1.4.9"), "/files/version.xml", running, true,
         L"No mandatory update found."},
        {"running version unknown", OvUpdateTestBed::versionFile(installer, "1.5.1"), "/files/version.xml",
         OvVersion(0, 0, 0, 0, 20090123), true,
         L"Skipping mandatory update because build version is invalid: 0.0.0.0.0"},
        {"no handler", OvUpdateTestBed::versionFile(installer, "1.5.1"), "/files/version.xml", running, false,
         L"Skipping mandatory update because handler not set."},
        {"no product", "<v><product name=\"other\"><exec path=\"x\"/></product></v>", "/files/version.xml", running,
         true, L"Failed to get version from XML file. No product element for ovclient"},
        {"no exec", "<v><product name=\"ovclient\"/></v>", "/files/version.xml", running, true,
         L"Failed to get installer path from XML file. No exec element for ovclient"},
        {"exec without path", "<v><product name=\"ovclient\"><exec/></product></v>", "/files/version.xml", running,
         true, L"Failed to get installer path from XML file. No exec/path element for ovclient"},
        {"exec without size", "<v><product name=\"ovclient\"><exec path=\"x\"/></product></v>", "/files/version.xml",
         running, true, L"Failed to get installer size from XML file. No exec/size element for ovclient"},
        {"size not decimal", "<v><product name=\"ovclient\"><exec path=\"x\" size=\"0x10\"/></product></v>",
         "/files/version.xml", running, true,
         L"Failed to get installer size from XML file. No exec/size element for ovclient"},
        {"no version",
         "<v><product name=\"ovclient\"><exec path=\"x\" size=\"9\"/><version type=\"latest\" major=\"9\" minor=\"0\" "
         "revision=\"0\"/></product></v>",
         "/files/version.xml", running, true,
         L"Failed to get version from XML file. No version element for latest_required. (ovclient)"},
        {"non-decimal version",
         "<v><product name=\"ovclient\"><exec path=\"x\" size=\"9\"/><version type=\"latest_required\" major=\"0x2\" "
         "minor=\"0\" revision=\"0\"/></product></v>",
         "/files/version.xml", running, true,
         L"Failed to get version from XML file. No version element for latest_required. (ovclient)"},
        {"not XML", "{\"version\": \"9.9.9\"}", "/files/version.xml", running, true, L"Could not parse xml file at "},
        {"version file past the cap",
         OvUpdateTestBed::versionFile(installer, "9.0.0") +
             std::string(static_cast<size_t>(OvUpdateManager::kMaxSmallDownload), ' '),
         "/files/version.xml", running, true, L"Could not download xml file at "},
        {"HTTP error status", OvUpdateTestBed::versionFile(installer, "9.0.0"), "/files/version.xml?answer=500",
         running, true, L"Could not download xml file at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.putFile("version.xml", c.file);
        // A new bed for each case brings a new manager, datastore and call count, so nothing
        // carries over from the case before.
        OvUpdateTestBed bed(url(c.path), updateSigner().certificatePem());
        // Changes the current version alone: the empty URL, the period 0 and the empty product
        // name leave what the bed has set, as the requests to c.path and the lines naming ovclient
        // show.
        bed.manager->configure(OvString(), 0, c.current, OvString());
        if (!c.withHandler)
            bed.manager->setHandler(nullptr);
        OvTestLogCapture log(updateLogs(), 8);
        const OvString outcome = runCycle(bed, log, kCycleEnds);
        // The outcome is printed only to explain a failure; the check itself is on the case's full
        // line.
        EXPECT_TRUE(log.contains(c.line)) << ovToOsString(outcome);
        // Stopping waits for the running check, so the two checks that something did not happen
        // cannot be overtaken by a late call or log line.
        bed.manager->stop();
        EXPECT_EQ(0, bed.program.calls());
        EXPECT_FALSE(log.contains(L"Found mandatory update."));
    }
}

// Configures a manager from a section alone, without starting it, and then once more through the
// call with separate values.
TEST_F(OvUpdateManagerTest, ConfigurationSectionSetsUrlPeriodVersionAndPin)
{
    OvUpdateManager manager(false);
    auto root = ovTestConfigElement(L"config", {});
    OvConfigElement* section = root->addChild(ovTestConfigElement(
        L"update_manager", {{L"version_info_xml_path", L"http://updates.example/v.xml"},
                            {L"update_check_period", L"3600"},
                            {L"signer_certificate", L"/no/such/signer.pem"}}));
    // The section gives no revision, and the version comes out as 2.1.0 with the library's build
    // 44676.
    section->addChild(ovTestConfigElement(L"product_version", {{L"major", L"2"}, {L"minor", L"1"}}));
    OvTestLogCapture log(updateLogs(), 8);
    manager.configure(*root);
    EXPECT_EQ(3600, manager.getPeriod());
    // Build and build date stay the library's.
    EXPECT_EQ(OvVersion(2, 1, 0, 44676), manager.getCurrentVersion());
    EXPECT_TRUE(log.contains(L"Setting the version info xml path to http://updates.example/v.xml"));
    EXPECT_TRUE(log.contains(L"Setting the update check period to 3600"));
    // A pin that cannot be read refuses every installer, and says so.
    EXPECT_TRUE(manager.getPinnedSignerCertificate().empty());
    EXPECT_TRUE(log.contains(L"The signer certificate /no/such/signer.pem cannot be read"));

    // A period of 0 keeps the one set.
    manager.configure(OvString(), 0, OvVersion(1, 5, 0, 44676), L"ovclient");
    // The section set 3600 and the second call passed 0, so 3600 remains.
    EXPECT_EQ(3600, manager.getPeriod());
}

// Calls the manager's request and download methods directly; no cycle is started, so no version
// file has been read at any point.
TEST_F(OvUpdateManagerTest, RequestAndDownloadNames)
{
    OvUpdateTestBed bed(url("/files/version.xml"), updateSigner().certificatePem());
    // A URL without a query gets "?userid=7" and one that already has a query gets "&userid=7". 7
    // is the user logged in to the bed's datastore.
    EXPECT_EQ(ovFromOsString(url("/files/version.xml?userid=7")), bed.manager->versionInfoRequestUrl());
    bed.manager->configure(ovFromOsString(url("/files/version.xml?channel=beta")), 0, OvVersion(1, 5, 0, 44676),
                           OvString());
    EXPECT_EQ(ovFromOsString(url("/files/version.xml?channel=beta&userid=7")), bed.manager->versionInfoRequestUrl());

    // Each download is kept under the manager's own name for its kind,
    // whatever the URL calls it.
    m_service.putFile("setup.sh", kInstaller);
    OvString saved;
    // The signature kind is used because it needs no announced size. The content is the
    // installer's, since downloadFile does not judge what it fetches.
    ASSERT_TRUE(bed.manager->downloadFile(ovFromOsString(url("/files/setup.sh?x=1")),
                                          OvUpdateManager::UpdateFile::Signature, saved, nullptr));
    const std::string folder = ovToOsString(bed.manager->getTempFolder());
    EXPECT_EQ(folder + "/installer.p7s", ovToOsString(saved));
    EXPECT_EQ(saved, bed.manager->localPath(OvUpdateManager::UpdateFile::Signature));
    // rfind with position 0 returns 0 just when folder begins with the given text. The slash at
    // the end keeps a sibling folder whose name merely starts the same from passing.
    EXPECT_EQ(0u, folder.rfind(bed.cache.path() + "/", 0)) << folder;
    struct stat st {};
    ASSERT_EQ(0, ::stat(folder.c_str(), &st));
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
    // 0700.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // lstat does not follow links, so a symbolic link under this name would fail the regular file
    // check instead of passing for its target.
    ASSERT_EQ(0, ::lstat(ovToOsString(saved).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(kInstaller, ovTestReadFile(ovToOsString(saved)));

    // No name to fetch, or nothing to save, or no announced size for an
    // installer: refused, and nothing of an earlier download stays to be
    // taken for the new one.
    for (const char* bad : {"", "/files/", "/files/.", "/files/..", "/files/setup.sh?answer=404"}) {
        SCOPED_TRACE(bad);
        OvString path;
        // The empty entry stands for an empty URL. Passing it through url() would give the
        // service's own address instead.
        const OvString target = *bad ? ovFromOsString(url(bad)) : OvString();
        EXPECT_FALSE(bed.manager->downloadFile(target, OvUpdateManager::UpdateFile::Signature, path, nullptr));
        EXPECT_TRUE(path.empty());
    }
    // setup.sh was saved under this name above, so its absence shows that a refused download also
    // removes the earlier file.
    EXPECT_NE(0, ::access((folder + "/installer.p7s").c_str(), F_OK));
    OvString path;
    // -1 means that no size is known yet. The URL itself is good, so the missing size is what
    // refuses the installer here.
    EXPECT_EQ(-1, bed.manager->getInstallerSize());
    EXPECT_FALSE(bed.manager->downloadFile(ovFromOsString(url("/files/setup.sh")),
                                           OvUpdateManager::UpdateFile::Installer, path, nullptr));
    EXPECT_NE(0, ::access((folder + "/installer").c_str(), F_OK));
}

// Runs the offer with a count of 0 and of 3, the value from which an update is forced, and answers
// no both times.
TEST_F(OvUpdateManagerTest, OfferedUpdateIsCountedWhenRejectedAndForcedAfterThree)
{
    serveSignedUpdate("1.5.1");
    for (int earlier : {0, 3}) {
        SCOPED_TRACE(earlier);
        OvUpdateTestBed bed(url("/files/version.xml"), updateSigner().certificatePem());
        // incrementCount returns the new count, so each step is checked on the way. The bed's
        // datastore is new and starts at 0.
        for (int i = 0; i < earlier; ++i)
            ASSERT_EQ(i + 1, OvUpdateStatus::incrementCount(*bed.session));
        OvTestLogCapture log(updateLogs(), 8);
        bed.manager->start();
        // Returns once updateRequired has been called. The manager's thread then stays in the
        // prompt, because the program answers true by default and setUserResponse has not been
        // called.
        ASSERT_TRUE(bed.program.asked.timedWait(testDeadline()));
        EXPECT_EQ(L"1.5.1", bed.program.version());
        EXPECT_EQ(earlier >= 3, bed.program.forced());

        // The prompt waits for the user; the client may set the session
        // meanwhile, and must not wait for the answer to do so.
        OvCountdown sessionSet(1);
        // Runs on its own thread so that a setSession that blocks on the prompt makes a timed wait
        // fail instead of hanging the test.
        std::thread client([&] {
            bed.handler.setSession(bed.session.get());
            sessionSet.countDown();
        });
        // The result is kept and checked after the join. Leaving the scope with the thread still
        // joinable would end the process, and a blocked client can only go on once the answer
        // below releases the prompt.
        const bool returned = sessionSet.timedWait(testDeadline());
        bed.handler.setUserResponse(false);
        client.join();
        EXPECT_TRUE(returned);

        const OvString line = earlier >= 3
                                  ? OvString(L"handleDownloadComplete: user rejected forced update.")
                                  : OvString(L"handleDownloadComplete: user rejected update.  Number of delayed "
                                             L"attempts = 1");
        EXPECT_EQ(L"handleDownloadComplete: user rejected", log.waitForAny(kCycleEnds));
        // The count is read after the stop, when the check that writes it has ended.
        bed.manager->stop();
        EXPECT_TRUE(log.contains(line));
        // A rejected forced update is counted too: 0 becomes 1 and 3 becomes 4.
        EXPECT_EQ(earlier + 1, OvUpdateStatus::readCount(*bed.session));
        EXPECT_TRUE(log.contains(L"Current version: 1.5.0.44676.20090123, latest required version: 1.5.1.0.0"));
        EXPECT_TRUE(log.contains(L"Verification did not throw any exceptions."));
    }
    bool askedWithUser = false;
    bool askedSignature = false;
    for (const OvTestStorageService::Request& r : m_service.requests()) {
        askedWithUser |= r.target == "/files/version.xml?userid=7";
        askedSignature |= r.target == "/files/setup.sh.p7s?x=1";
    }
    EXPECT_TRUE(askedWithUser);
    EXPECT_TRUE(askedSignature);
}

// Each case serves an update that is right in version and size and spoils only the proof of its
// signer, so the signature check is what must end the cycle.
TEST_F(OvUpdateManagerTest, UnverifiedInstallerIsNeverOffered)
{
    struct Case {
        const char* name;
        std::string signature; // empty: no signature file
        bool pinned;
    };
    const OvTestCodeSigner impostor;
    // The signature of other bytes covers a script of the same length that differs in one
    // character, exit 1 for exit 0, so a check of the size alone would not notice it.
    const std::vector<Case> cases = {
        {"another signer of the same name", impostor.sign(kInstaller), true},
        {"no signature", std::string(), true},
        {"signature not CMS", "MIIB not a signature", true},
        {"signature of other bytes", updateSigner().sign("#!/bin/sh\nexit 1\n"), true},
        {"no pinned signer", updateSigner().sign(kInstaller), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveSignedUpdate("2.0.0");
        // serveSignedUpdate has just put a good signature in place, so the case without one has to
        // delete it.
        if (c.signature.empty())
            ::unlink((m_service.folder() + "/files/setup.sh.p7s").c_str());
        else
            m_service.putFile("setup.sh.p7s", c.signature);
        // An empty certificate makes the bed leave out signer_certificate. Even a signature by the
        // right signer is then refused.
        OvUpdateTestBed bed(url("/files/version.xml"), c.pinned ? updateSigner().certificatePem() : std::string());
        OvTestLogCapture log(updateLogs(), 8);
        EXPECT_EQ(L"isVerified returned false.", runCycle(bed, log, kCycleEnds));
        bed.manager->stop();
        EXPECT_TRUE(log.contains(L"handleDownloadComplete: isVerified returned false."));
        EXPECT_EQ(0, bed.program.calls());
        // A refused installer is not a delay chosen by the user, so the count stays 0.
        EXPECT_EQ(0, OvUpdateStatus::readCount(*bed.session));
    }
}

// Feeds the manager installer URLs whose last segment tries to climb, is empty or names too large
// a file, then walks the cache folder to see what was written.
TEST_F(OvUpdateManagerTest, UpdateUrlsNeverChooseWhereAFileIsWritten)
{
    struct Case {
        const char* name;
        std::string served; // the name under /files the service serves it as; empty: nothing
        // What the version file names. It may differ from served: /files/a/../x reaches the file
        // x.
        std::string path;   // the installer URL's path
        bool rightSigner;
        int64_t announcedLess; // the version file announces this many bytes fewer than it holds
        const wchar_t* end;
    };
    const OvTestCodeSigner impostor;
    // The first three end at the signature check, which shows that their downloads went through,
    // and the impostor's signature keeps them from being offered. The last has the right signer
    // but announces 16 bytes for the 17 served, so only the size can stop it.
    const std::vector<Case> cases = {
        {"backslashes climbing", "..\\..\\x", "/files/..\\..\\x", false, 0, L"isVerified returned false."},
        {"dot segments", "x", "/files/a/../x", false, 0, L"isVerified returned false."},
        {"encoded dot segments", "%2e%2e%2fx", "/files/%2e%2e%2fx", false, 0, L"isVerified returned false."},
        {"empty last segment", "", "/files/", true, 0, L"downloadFile: no file name in ["},
        {"installer past its announced size", "setup.sh", "/files/setup.sh", true, 1, L"bytes allowed"},
    };
    // The last entry is no case's expected end. It lets an unexpected download failure finish the
    // wait at once and then fail the comparison with c.end.
    const std::vector<OvString> refusals = {L"isVerified returned false.", L"downloadFile: no file name in [",
                                            L"bytes allowed", L"downloadFile: could not download ["};
    const std::set<std::string> ownNames = {"version-info.xml", "installer", "installer.p7s"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.served.empty()) {
            m_service.putFile(c.served, kInstaller);
            m_service.putFile(c.served + ".p7s", (c.rightSigner ? updateSigner() : impostor).sign(kInstaller));
        }
        m_service.putFile("version.xml",
                          OvUpdateTestBed::versionFile(url(c.path), "2.0.0",
                                                       static_cast<int64_t>(kInstaller.size()) - c.announcedLess));
        OvUpdateTestBed bed(url("/files/version.xml"), updateSigner().certificatePem());
        OvTestLogCapture log(updateLogs(), 8);
        const OvString outcome = runCycle(bed, log, refusals);
        // The folder is walked after the stop, when the manager no longer writes to it.
        bed.manager->stop();
        EXPECT_EQ(c.end, outcome);
        EXPECT_EQ(0, bed.program.calls());
        EXPECT_FALSE(log.contains(L"Verification did not throw any exceptions."));

        // Every file in the cache is the test's pin or one of the manager's
        // own in its private folder; an installer past its size is not kept.
        const std::string folder = ovToOsString(bed.manager->getTempFolder());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(bed.cache.path())) {
            // is_directory follows links, so a link to a folder is let through to the checks below
            // and fails them. Real folders are skipped because the iterator visits their contents
            // itself.
            if (entry.is_directory() && !entry.is_symlink())
                continue;
            const std::string path = entry.path().string();
            if (path == bed.cache.file("signer.pem"))
                continue;
            // The parent must be the private folder itself; a file in a folder below it fails as
            // well.
            EXPECT_EQ(folder, entry.path().parent_path().string()) << path;
            EXPECT_EQ(1u, ownNames.count(entry.path().filename().string())) << path;
        }
        if (c.announcedLess > 0)
            EXPECT_NE(0, ::access((folder + "/installer").c_str(), F_OK));
    }
}

// The installer passes the signature check and fails only when it is started. Its string is built
// with an explicit length because it contains zero bytes: a plain literal would end after the
// third byte.
TEST_F(OvUpdateManagerTest, InstallerThatCannotStartIsReportedToTheProgram)
{
    // Signed, but no program this system can run.
    serveSignedUpdate("1.6.0", std::string("MZ\x90\0\3\0\0\0 signed bytes", 20));
    OvUpdateTestBed bed(url("/files/version.xml"), updateSigner().certificatePem());
    // Starts from 1 so that the 0 at the end can only come from a reset.
    ASSERT_EQ(1, OvUpdateStatus::incrementCount(*bed.session));
    // With false from updateRequired the manager installs without waiting for setUserResponse,
    // which this test does not call.
    bed.program.ask = false;
    OvTestLogCapture log(updateLogs(), 8);
    EXPECT_EQ(L"installWin32 failed.", runCycle(bed, log, kCycleEnds));
    // Counted down by handleUpdateError, so this is the program's side of the failure that the log
    // line reports.
    ASSERT_TRUE(bed.program.failed.timedWait(testDeadline()));
    bed.manager->stop();
    EXPECT_TRUE(log.contains(L"handleDownloadComplete: installWin32 failed."));
    EXPECT_TRUE(log.contains(L"Executing: "));
    // Installing resets the count before the start is tried.
    EXPECT_EQ(0, OvUpdateStatus::readCount(*bed.session));
}

// First stops the manager while its prompt waits, then runs a check by hand with the prompt
// already abandoned. Neither is a rejection, so neither may be counted.
TEST_F(OvUpdateManagerTest, StopEndsAWaitForTheAnswerWithoutCountingIt)
{
    serveSignedUpdate("1.5.1");
    OvUpdateTestBed bed(url("/files/version.xml"), updateSigner().certificatePem());
    OvTestLogCapture log(updateLogs(), 8);
    bed.manager->start();
    ASSERT_TRUE(bed.program.asked.timedWait(testDeadline()));
    bed.manager->stop();
    EXPECT_TRUE(log.contains(L"handleDownloadComplete: the prompt was abandoned."));
    EXPECT_EQ(0, OvUpdateStatus::readCount(*bed.session));

    // A stop that comes before the check reaches its prompt: the prompt
    // does not wait at all (a stop waits for the running check).
    bed.handler.abandonPrompt();
    OvCountdown done(1);
    // The check runs on its own thread because a prompt that did wait would block its caller.
    std::thread check([&] {
        bed.manager->getLatestRequiredVersion();
        bed.handler.checkForUpdate(*bed.manager);
        done.countDown();
    });
    const bool ended = done.timedWait(testDeadline());
    // Releases a prompt that waits after all, so that the join returns and the test fails instead
    // of hanging.
    if (!ended)
        bed.handler.setUserResponse(false);
    check.join();
    EXPECT_TRUE(ended);
    // One call from each half: an abandoned prompt still asks the program and skips just the wait
    // for the answer.
    EXPECT_EQ(2, bed.program.calls());
    EXPECT_EQ(0, OvUpdateStatus::readCount(*bed.session));
}
