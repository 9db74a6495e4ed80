// The end of an accepted update, in a child process since it ends the
// process: the checked installer starts with "/QUIET" from the sealed copy
// and the client exits with 0. The installer reports through the child's
// report pipe, which it inherits with the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "OvLogManager.h"
#include "OvTestChildProcess.h"
#include "OvTestCodeSigner.h"
#include "OvTestLogCapture.h"
#include "OvTestPatience.h"
#include "OvTestStorageService.h"
#include "OvUpdateTestBed.h"

namespace {

const char* const kInstallModeVar = "OV_UPDATE_INSTALL_MODE";
const char* const kInstallUrlVar = "OV_UPDATE_INSTALL_URL";
const char* const kInstallPinVar = "OV_UPDATE_INSTALL_PIN";
const char* const kInstallSwapVar = "OV_UPDATE_INSTALL_SWAP";

std::string installScript(const std::string& word)
{
    return "#!/bin/sh\nprintf '" + word + ":%s.' \"$@\" >&\"$OV_TEST_CHILD_FD\"\nexit 0\n";
}

} // namespace

// The child's side: runs one update cycle that should end the process.
TEST(OvUpdateInstallChild, Run)
{
    const char* mode = std::getenv(kInstallModeVar);
    if (!mode)
        GTEST_SKIP() << "runs only as the child of another test";
    OvUpdateTestBed bed(std::getenv(kInstallUrlVar), ovTestReadFile(std::getenv(kInstallPinVar)));
    OvTestLogCapture log(ovGetLogger(L"libclient"), 8);
    const bool swap = std::string(mode) == "swap";
    bed.program.ask = swap;
    bed.manager->start();
    if (swap) {
        ASSERT_TRUE(bed.program.asked.timedWait(testDeadline()));
        // Another program replaces the download while the user is asked.
        ovTestWriteFile(ovToOsString(bed.manager->localPath(OvUpdateManager::UpdateFile::Installer)),
                        ovTestReadFile(std::getenv(kInstallSwapVar)));
        bed.handler.setUserResponse(true);
    }
    // Reached only when the cycle ended without starting the installer.
    const OvString end = log.waitForAny({L"isVerified returned false.", L"installWin32 failed.", L"Failed to get",
                                         L"Could not", L"No mandatory update found."});
    ADD_FAILURE() << "the installer did not start: " << ovToOsString(end);
}

TEST(OvUpdateInstallTest, CheckedInstallerRunsQuietlyAndTheClientEnds)
{
    OvTestStorageService service;
    ASSERT_TRUE(service.isRunning()) << service.log();
    const OvTestCodeSigner signer;
    OvTempDir dir;
    ovTestWriteFile(dir.file("signer.pem"), signer.certificatePem());
    ovTestWriteFile(dir.file("swap.sh"), installScript("swapped"));
    const std::string installer = installScript("ran");
    service.putFile("setup.sh", installer);
    service.putFile("setup.sh.p7s", signer.sign(installer));
    service.putFile("version.xml", OvUpdateTestBed::versionFile(service.url("/files/setup.sh"), "1.5.1",
                                                                static_cast<int64_t>(installer.size())));

    // "direct": the program installs without asking; "swap": the file on
    // disk changes while the user is asked, and the checked bytes still run.
    for (const char* mode : {"direct", "swap"}) {
        SCOPED_TRACE(mode);
        const OvTestChild child = ovSpawnTestChild("OvUpdateInstallChild.Run",
                                                   {{kInstallModeVar, mode},
                                                    {kInstallUrlVar, service.url("/files/version.xml")},
                                                    {kInstallPinVar, dir.file("signer.pem")},
                                                    {kInstallSwapVar, dir.file("swap.sh")},
                                                    // The child ends without its destructors: what it
                                                    // makes in the temp area goes with this folder.
                                                    {"TMPDIR", dir.path()}});
        ASSERT_GT(child.pid, 0);
        // The pipe ends when the child and the installer have both gone.
        char report[256];
        const size_t n = ovTestReadSome(child.fd, report, sizeof report,
                                        static_cast<int>(kTestPatience.count() * 1000));
        ::close(child.fd);
        const int status = ovTestWaitExit(child.pid);
        EXPECT_EQ("ran:/QUIET.", std::string(report, n));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}
