#include "OvUpdateHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "OvDatabaseManager.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformProcess.h"
#include "OvSignTrust.h"
#include "OvUpdateManager.h"
#include "OvUpdateStatus.h"

OvLogger* OvUpdateHandler::s_plog = ovGetLogger(L"libclient.UpdateHandler");

const wchar_t* const OvUpdateHandler::kExpectedSigner = L"Orvantide, Inc.";

namespace {

using HandlerGuard = ACE_Guard<ACE_Thread_Mutex>;

// A detached signature is a few kilobytes; a larger file is refused unread.
constexpr std::streamsize kMaxSignatureBytes = 1 << 20;

// The signature's URL: the installer URL's path followed by ".p7s", its
// query kept.
OvString handlerSignatureUrl(const OvString& installerUrl)
{
    const size_t query = installerUrl.find_first_of(L"?#");
    if (query == OvString::npos)
        return installerUrl + L".p7s";
    return installerUrl.substr(0, query) + L".p7s" + installerUrl.substr(query);
}

std::string handlerReadSignature(const OvString& path)
{
    std::ifstream in(ovToOsString(path), std::ios::binary);
    if (!in)
        return std::string();
    std::string bytes(static_cast<size_t>(kMaxSignatureBytes) + 1, '\0');
    in.read(&bytes[0], kMaxSignatureBytes + 1);
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > static_cast<size_t>(kMaxSignatureBytes))
        bytes.clear();
    return bytes;
}

// Closes a descriptor when it goes.
struct HandlerFd {
    int fd = -1;
    ~HandlerFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

OvString handlerVersionText(const OvVersion& v)
{
    return std::to_wstring(v.getMajor()) + L"." + std::to_wstring(v.getMinor()) + L"." +
           std::to_wstring(v.getRevision());
}

} // namespace

OvUpdateHandler::OvUpdateHandler() = default;

OvUpdateHandler::~OvUpdateHandler() = default;

void OvUpdateHandler::copyProgress(int64_t bytesCopied, int64_t totalBytes) { progress(bytesCopied, totalBytes); }

void OvUpdateHandler::setSession(OvDatastoreSession* session)
{
    HandlerGuard guard(m_sessionLock);
    m_session = session;
}

void OvUpdateHandler::setUserResponse(bool install)
{
    m_userAnswer = install;
    m_answer.countDown();
}

void OvUpdateHandler::abandonPrompt()
{
    // The flag first: a check that sets up its wait after the count-down
    // sees the flag and does not wait.
    m_abandoned = true;
    m_answer.countDown();
}

void OvUpdateHandler::resumePrompts() { m_abandoned = false; }

void OvUpdateHandler::checkForUpdate(OvUpdateManager& manager)
{
    const OvString url = manager.getInstallerUrl();
    if (url.empty())
        return;
    onBeforeDownload();
    OvString path;
    const bool downloaded = manager.downloadFile(url, OvUpdateManager::UpdateFile::Installer, path, this);
    onAfterDownload();
    if (!downloaded) {
        downloadFailed();
        return;
    }
    handleDownloadComplete(manager, path);
}

bool OvUpdateHandler::isVerified(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                                 int& sealedFd)
{
    return OvSignTrust::verifySealedCopy(fd, signatureDer, pinnedCertificatePem, kExpectedSigner, sealedFd);
}

void OvUpdateHandler::handleDownloadComplete(OvUpdateManager& manager, const OvString& installerPath)
{
    HandlerGuard guard(m_lock);
    m_answer.setCount(1);
    bool forced = false;
    {
        HandlerGuard session(m_sessionLock);
        if (!m_session)
            return;
        forced = OvUpdateStatus::readCount(*m_session) > 2;
    }
    const OvString version = handlerVersionText(manager.getLatestVersion());

    // What is checked is a sealed copy of the download, and that copy is
    // what runs: the file on disk may change after the check, the copy not.
    std::string signature;
    OvString signaturePath;
    if (manager.downloadFile(handlerSignatureUrl(manager.getInstallerUrl()), OvUpdateManager::UpdateFile::Signature,
                             signaturePath, nullptr))
        signature = handlerReadSignature(signaturePath);
    HandlerFd sealed;
    bool verified = false;
    {
        HandlerFd file;
        file.fd = ::open(ovToOsString(installerPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (file.fd >= 0)
            verified = isVerified(file.fd, signature, manager.getPinnedSignerCertificate(), sealed.fd);
    }
    if (!verified || sealed.fd < 0) {
        OV_LOG(s_plog, 5, L"handleDownloadComplete: isVerified returned false.");
        return;
    }

    bool install = true;
    if (updateRequired(version, forced)) {
        // A stop that counted the latch down before it was set for this
        // prompt left the flag, which is set first.
        if (!m_abandoned)
            m_answer.wait();
        if (m_abandoned) {
            // Stopped, not answered: the user delayed nothing.
            OV_LOG(s_plog, 6, L"handleDownloadComplete: the prompt was abandoned.");
            return;
        }
        install = m_userAnswer;
    }
    if (install) {
        {
            HandlerGuard session(m_sessionLock);
            if (m_session)
                OvUpdateStatus::resetCount(*m_session);
        }
        if (!startInstaller(sealed.fd, installerPath)) {
            OV_LOG(s_plog, 5, L"handleDownloadComplete: installWin32 failed.");
            handleUpdateError();
        }
        return;
    }
    int32_t count = -1;
    {
        HandlerGuard session(m_sessionLock);
        if (m_session)
            count = OvUpdateStatus::incrementCount(*m_session);
    }
    if (forced)
        OV_LOG(s_plog, 6, L"handleDownloadComplete: user rejected forced update.");
    else
        OV_LOG(s_plog, 6, L"handleDownloadComplete: user rejected update.  Number of delayed attempts = " << count);
}

bool OvUpdateHandler::startInstaller(int fd, const OvString& installerPath)
{
    OvDatabaseManager::instance().checkpointAll();
    OV_LOG(s_plog, 6, L"Executing: " << installerPath << L" /QUIET");
    pid_t pid = -1;
    if (!ovplatform::startFromDescriptor(fd, ovToOsString(installerPath), {"/QUIET"}, pid)) {
        OV_LOG(s_plog, 5, L"Could not start the installer: " << ovplatform::systemMessage(ovplatform::getLastError()));
        return false;
    }
    // The installer replaces this program; nothing of it may run on.
    terminateCurrentProcess(0);
}
