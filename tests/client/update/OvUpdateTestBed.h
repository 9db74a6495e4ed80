// What the update tests share: a client datastore with user 7 logged in and
// a session on it, a private cache folder ($XDG_CACHE_HOME), the program's
// handler that records its calls, the core's adapter around it and a
// manager of the test's own, configured for product "ovclient" at the
// library's version (1.5.0.44676) against the HTTP stand-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OvCountdown.h"
#include "OvDatastoreSession.h"
#include "OvSdkUpdateHandler.h"
#include "OvTempDir.h"
#include "OvTestClientVolume.h"
#include "OvThreadTaskManager.h"
#include "OvUpdateHandlerAdapter.h"
#include "OvUpdateManager.h"

// The program's side: records each call and answers updateRequired with ask.
class OvUpdateTestProgram : public OV::OvUpdateHandler {
public:
    std::atomic<bool> ask{true};
    OvCountdown asked{1};
    OvCountdown failed{1};

    bool updateRequired(const wchar_t* version, bool forced) override;
    void handleUpdateError() override { failed.countDown(); }
    void showInstallationDialog() override {}
    void closeInstallationDialog() override {}

    int calls();
    std::wstring version();
    bool forced();

private:
    std::mutex m_lock;
    int m_calls = 0;
    std::wstring m_version;
    bool m_forced = false;
};

class OvUpdateTestBed {
public:
    // pinnedCertificatePem empty: no signer_certificate setting.
    OvUpdateTestBed(const std::string& versionInfoUrl, const std::string& pinnedCertificatePem);
    ~OvUpdateTestBed();

    // The version-information file naming installerUrl, announcing an
    // installer of installerSize bytes, and requiring major.minor.revision
    // of "ovclient".
    static std::string versionFile(const std::string& installerUrl, const std::string& required,
                                   int64_t installerSize = 1 << 20);

    OvTestClientVolume client;
    OvThreadTaskManager sessionTasks{L"update-test-session", nullptr};
    std::unique_ptr<OvDatastoreSession> session;
    OvTempDir cache;
    OvUpdateTestProgram program;
    OVIMPL::OvUpdateHandlerAdapter handler{&program};
    // Last, so that it stops before the handler goes.
    std::unique_ptr<OvUpdateManager> manager;
};
