// Finds mandatory updates: at a fixed period reads the version-information
// file from the service's web host and, when it names a required version
// newer than the running one, hands the installer it names to the update
// handler. One per process (instance()); checks, downloads, verification and
// installation run on its own one-thread task manager. Configured from the
// section "update_manager" and by the client before it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <ace/Thread_Mutex.h>

#include "OvConfigListener.h"
#include "OvString.h"
#include "OvVersion.h"

class OvLogger;
class OvTaskGroup;
class OvThreadTaskManager;
class OvUpdateHandler;
class OvURLCopyListener;
class OvXmlElement;

class OvUpdateManager : public OvConfigListener {
public:
    static constexpr int32_t kDefaultPeriod = 86400;
    // The version-information file and a signature are a few kilobytes; a
    // download past this is no such file and is refused unkept.
    static constexpr int64_t kMaxSmallDownload = 1 << 20;

    // What a download is; each is kept under a name of its own in the
    // private folder, never one the URL suggests.
    enum class UpdateFile { VersionInfo, Installer, Signature };

    static OvUpdateManager& instance();

    // registerListener false: not configured by configuration loads (tests
    // that make their own manager).
    explicit OvUpdateManager(bool registerListener = true);
    ~OvUpdateManager() override;

    // The section "update_manager": version_info_xml_path, update_check_period,
    // product_version (major, minor, revision), signer_certificate (the path
    // of the pinned signer's PEM certificate).
    void configure(const OvConfigElement& root) override;
    void configure(const OvString& versionInfoUrl, int32_t period, const OvVersion& version,
                   const OvString& productName);

    // Not owned; null stops offering updates.
    void setHandler(OvUpdateHandler* handler);
    OvUpdateHandler* getHandler();
    // When configured, queues the periodic check, due at once.
    void start();
    // Cancels the checks to come, ends a wait for the user's answer and waits
    // for a running check. start may follow.
    void stop();

    // The request URL of the version-information file: the configured URL,
    // then "userid=<id>" when a user is known, after '?' or, when the URL
    // has a query already, '&'.
    OvString versionInfoRequestUrl();
    // The latest required version the file names (0.0.0 when anything is
    // missing); stores the installer URL it names.
    OvVersion getLatestRequiredVersion();
    // The installer URL, read again from the file when none is stored.
    // Stored only with the installer's size the file announces (the exec
    // element's "size", decimal bytes), which caps its download.
    OvString getInstallerUrl();
    // The announced size of the stored installer URL; -1 when none.
    int64_t getInstallerSize();
    OvVersion getLatestVersion();
    OvVersion getCurrentVersion();
    // The pinned signer certificate (PEM); empty when none is configured or
    // it cannot be read, which refuses every installer.
    std::string getPinnedSignerCertificate();
    // A private folder (0700, new, in the user's cache folder) made once and
    // then reused; empty when it cannot be made.
    OvString getTempFolder();
    // Where a download of that kind is kept: the private folder and a fixed
    // name; empty when there is no folder.
    OvString localPath(UpdateFile file);
    // Downloads url into localPath(file), made anew for this download (0600,
    // no link followed). The URL names only what is fetched: one whose path
    // ends in no file name (an empty last component, "." or "..") is
    // refused. The installer may hold at most the announced size, the other
    // two kMaxSmallDownload bytes; a longer one is refused and nothing of it
    // stays. True with the local path.
    bool downloadFile(const OvString& url, UpdateFile file, OvString& localPath, OvURLCopyListener* listener);

    // The checks to come are due after this many seconds.
    int32_t getPeriod();

    static OvLogger* s_plog;

private:
    friend class OvUpdateCheckTask;
    void queueCheck(int32_t delaySeconds);
    void runCheck();
    // Downloads and parses the file into root; false (logged) on failure.
    bool loadVersionInfo(OvXmlElement& root);

    ACE_Thread_Mutex m_lock;
    OvUpdateHandler* m_handler = nullptr;
    std::unique_ptr<OvThreadTaskManager> m_taskManager;
    std::unique_ptr<OvTaskGroup> m_group;
    int32_t m_period = kDefaultPeriod;
    OvString m_installerUrl;
    int64_t m_installerSize = -1;
    OvString m_versionInfoUrl;
    OvString m_productName;
    OvString m_tempFolder;
    OvString m_signerCertificatePath;
    OvVersion m_currentVersion;
    OvVersion m_latestVersion;
    bool m_configured = false;
};
