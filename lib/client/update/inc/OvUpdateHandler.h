// The core's update handler: downloads the installer the update manager found,
// checks it, asks the program whether to install and starts it. Its calls
// run on the update manager's thread; setSession and setUserResponse come
// from any thread. The program's side is OVIMPL::OvUpdateHandlerAdapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <ace/Thread_Mutex.h>

#include "OvCountdown.h"
#include "OvString.h"
#include "OvURLCopyListener.h"

class OvDatastoreSession;
class OvLogger;
class OvUpdateManager;

class OvUpdateHandler : public OvURLCopyListener {
public:
    // The signer every installer must name.
    static const wchar_t* const kExpectedSigner;

    OvUpdateHandler();
    ~OvUpdateHandler() override;
    OvUpdateHandler(const OvUpdateHandler&) = delete;
    OvUpdateHandler& operator=(const OvUpdateHandler&) = delete;

    // The installer comes in 32 KiB pieces.
    int64_t getChunkSize() override { return 32768; }
    virtual bool continueCopy() { return true; }
    void copyProgress(int64_t bytesCopied, int64_t totalBytes) override;

    // Downloads the manager's installer and its signature into the manager's
    // private folder and goes on with handleDownloadComplete.
    virtual void checkForUpdate(OvUpdateManager& manager);
    virtual void onBeforeDownload() {}
    virtual void onAfterDownload() {}
    virtual void progress(int64_t /*bytesCopied*/, int64_t /*totalBytes*/) {}
    // Checks the downloaded installer (the signature file beside it, the
    // manager's pinned signer), asks the program and installs or counts the
    // rejection. Ends the process when the installer started.
    virtual void handleDownloadComplete(OvUpdateManager& manager, const OvString& installerPath);
    // The program's answer to updateRequired (any thread, no lock).
    void setUserResponse(bool install);
    // Ends a wait for the answer, and any that would begin, without an
    // answer: the manager stops. resumePrompts undoes it (the manager starts).
    void abandonPrompt();
    void resumePrompts();
    virtual void downloadFailed() {}
    // Copies the installer (fd) into a sealed memory file and checks its
    // signature over the bytes of that copy. True with sealedFd the copy,
    // which the caller closes; false with sealedFd -1.
    virtual bool isVerified(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                            int& sealedFd);
    // True: the program asks the user and answers through setUserResponse;
    // false: install without asking.
    virtual bool updateRequired(const OvString& /*version*/, bool /*forced*/) { return false; }
    virtual void handleUpdateError() {}
    virtual void showInstallationDialog() {}
    virtual void closeInstallationDialog() {}

    // The user's datastore session (not owned), null when none. Waits only
    // for a short use of the session, never for the user's answer.
    void setSession(OvDatastoreSession* session);

    static OvLogger* s_plog;

protected:
    void setUserAnswer(bool install) { m_userAnswer = install; }

private:
    // Starts the installer held by fd after a checkpoint of every database;
    // on success the process ends here.
    bool startInstaller(int fd, const OvString& installerPath);

    // Guards m_session alone, and is held only while the session is used.
    ACE_Thread_Mutex m_sessionLock;
    OvDatastoreSession* m_session = nullptr;
    std::atomic<bool> m_userAnswer{false};
    std::atomic<bool> m_abandoned{false};
    OvCountdown m_answer{1};
    // Serialises handleDownloadComplete; the session is not under it.
    ACE_Thread_Mutex m_lock;
};
