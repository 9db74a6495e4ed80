/*
 * Runs the periodic update check: each run queues the next, downloads and parses the
 * version-information file, and calls the handler when the required version is newer than the
 * running one. The handler then calls back for the installer URL, the downloads and the pinned
 * certificate. Settings and findings sit behind m_lock, which is released before a download or a
 * call into the handler, since both come back to getters that take it. The installer's URL and
 * announced size are stored as a pair, because the size caps the download. A check is queued only
 * once configure has run.
 */
#include "OvUpdateManager.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLibraryVersion.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvPath.h"
#include "OvPlatformError.h"
#include "OvPlatformProcess.h"
#include "OvTask.h"
#include "OvTaskGroup.h"
#include "OvThreadTaskManager.h"
#include "OvURL.h"
#include "OvURLCopyListener.h"
#include "OvURLHandle.h"
#include "OvUpdateHandler.h"
#include "OvXmlElement.h"

OvLogger* OvUpdateManager::s_plog = ovGetLogger(L"libclient.UpdateManager");

// One run of the periodic check.
class OvUpdateCheckTask : public OvTask {
public:
    // The delay is in whole seconds, so 0 is due at once. The manager is held by reference and
    // must outlive the task; its destructor stops the group first.
    OvUpdateCheckTask(OvUpdateManager& manager, OvTaskManager* taskManager, int32_t delaySeconds)
        : OvTask(0, taskManager, ACE_Time_Value(delaySeconds)), m_manager(manager)
    {
    }
    void execute() override { m_manager.runCheck(); }

private:
    OvUpdateManager& m_manager;
};

namespace {

using UpdateGuard = ACE_Guard<ACE_Thread_Mutex>;

// A signer certificate is a few kilobytes; anything far larger is no
// certificate and is not read whole into memory.
constexpr std::streamsize kMaxPinnedCertificate = 1 << 20;

// The last component of the URL's path: what names the file fetched.
OvString updateNameOfUrl(const OvString& url)
{
    // The query and fragment go first: they may hold '/' of their own.
    OvString path = url.substr(0, url.find_first_of(L"?#"));
    // For a path ending in "/files/setup.bin?from=/a" this gives "setup.bin". A path ending in '/'
    // gives an empty name, which downloadFile refuses.
    const size_t slash = path.rfind(L'/');
    return slash == OvString::npos ? path : path.substr(slash + 1);
}

// With fixed names a later download of the same kind replaces the earlier one. The last return
// serves only a value outside the enumerators.
const wchar_t* updateFileName(OvUpdateManager::UpdateFile file)
{
    switch (file) {
    case OvUpdateManager::UpdateFile::VersionInfo:
        return L"version-info.xml";
    case OvUpdateManager::UpdateFile::Installer:
        return L"installer";
    case OvUpdateManager::UpdateFile::Signature:
        return L"installer.p7s";
    }
    return L"download";
}

// The installer's size as the exec element announces it: decimal bytes,
// more than 0; -1 when missing or anything else.
int64_t updateAnnouncedSize(const OvXmlElement& exec)
{
    const OvString* text = exec.getAttribute(L"size", false);
    // Eighteen digits are at most 999999999999999999, which fits an int64_t, so the multiplication
    // below cannot overflow. Leading zeros count towards the eighteen.
    if (!text || text->empty() || text->size() > 18)
        return -1;
    int64_t size = 0;
    for (wchar_t c : *text) {
        if (c < L'0' || c > L'9')
            return -1;
        // "1250" grows as 1, 12, 125, 1250. A sign, a space or a decimal point has already ended
        // in -1.
        size = size * 10 + (c - L'0');
    }
    return size > 0 ? size : -1;
}

// Closes a descriptor when it goes.
struct UpdateFd {
    int fd = -1;
    ~UpdateFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// write may take only part of the bytes: of 32768 it may take 20000, and the loop goes on with the
// other 12768. An interrupted call is repeated; a result of 0 counts as failure, as the loop might
// otherwise never end.
bool updateWriteAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The product element of the name, its first exec element and that
// element's path; each null when missing (and so are those after it).
struct UpdateProductLookup {
    const OvXmlElement* product = nullptr;
    const OvXmlElement* exec = nullptr;
    const OvString* path = nullptr;
};

// An exception leaves the pointers not yet set at null. Callers test product, exec and path in
// that order to log the first one missing, and keep root alive while they use the result.
UpdateProductLookup updateLookupProduct(const OvXmlElement& root, const OvString& name)
{
    UpdateProductLookup found;
    // The element getters throw when a path holds no element at all.
    try {
        found.product = root.findChildByAttribute(L"product", L"name", name);
        if (found.product)
            found.exec = found.product->getChild(L"exec");
    } catch (const OvException&) {
    }
    if (found.exec)
        found.path = found.exec->getAttribute(L"path", false);
    return found;
}

// Copies what source holds into fd, in the listener's pieces, reporting
// progress. False when the source cannot be read to its end, a write fails,
// or it holds more than cap bytes: those past the cap are never written.
bool updateCopyCapped(OvURLHandle& source, int fd, int64_t cap, OvURLCopyListener* listener)
{
    if (!source.open(true))
        return false;
    const int64_t total = source.getSize();
    // The reported size only allows an early refusal, before anything is read. The running count
    // in the loop holds the cap even when the source reports too little.
    if (total > cap) {
        OV_LOG(OvUpdateManager::s_plog, 5, L"downloadFile: [" << source.getURL().getURL() << L"] holds " << total
                                                                << L" bytes, more than the " << cap << L" bytes allowed");
        return false;
    }
    const int64_t asked = listener ? listener->getChunkSize() : 32768;
    // A piece size outside 1 to 16777216 falls back to 32768, so the cast to 32 bits loses
    // nothing.
    const uint32_t chunk = static_cast<uint32_t>(asked > 0 && asked <= (1 << 24) ? asked : 32768);
    const int interval = listener ? listener->getProgressInterval() : 1;
    // A stream buffer frees a segment once read, so one chunk's memory is
    // reused for the whole copy.
    OvBuf buffer(false, chunk);
    // Both cursors work on the same buffer: each read appends through writer, and reader drains
    // those bytes before the next read.
    OvBufCursor writer(buffer);
    OvBufCursor reader(buffer);
    int64_t copied = 0;
    int64_t chunks = 0;
    for (;;) {
        const int64_t n = source.read(writer, chunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        copied += n;
        // Tested before the write. With a cap of 100000 and full pieces of 32768 the count goes
        // 32768, 65536, 98304; a fourth full piece makes 131072, and the copy fails with 98304
        // bytes written, which downloadFile then removes.
        if (copied > cap) {
            OV_LOG(OvUpdateManager::s_plog, 5, L"downloadFile: [" << source.getURL().getURL()
                                                                    << L"] holds more than the " << cap
                                                                    << L" bytes allowed");
            return false;
        }
        int64_t left = n;
        while (left > 0) {
            // The bytes of one read need not lie in one stretch of memory, so they are written
            // stretch by stretch. A stretch of 0 with bytes still left is a failure, as the loop
            // would make no progress.
            const uint32_t piece = reader.getReadChunk(static_cast<uint32_t>(left));
            if (piece == 0 || !updateWriteAll(fd, reader.getPosition(), piece))
                return false;
            reader.skip(piece);
            left -= piece;
        }
        // With an interval of 4 the listener hears after pieces 4, 8 and 12, so the end of the
        // copy may bring no report. The test for an interval above 0 comes first and keeps the
        // remainder from dividing by zero.
        if (listener && interval > 0 && ++chunks % interval == 0)
            listener->copyProgress(copied, total);
    }
    source.close(false);
    return true;
}

} // namespace

OvUpdateManager& OvUpdateManager::instance()
{
    // The language initialises a local static once even when several threads arrive together. This
    // instance is not deleted, so its destructor does not run at exit.
    static OvUpdateManager* s_instance = new OvUpdateManager(); // kept until process exit
    return *s_instance;
}

OvUpdateManager::OvUpdateManager(bool registerListener)
    : OvConfigListener(L"OvUpdateManager", registerListener),
      m_taskManager(std::make_unique<OvThreadTaskManager>(L"OvUpdateManager", nullptr)),
      m_currentVersion(ovLibraryVersion())
{
    // With one thread a check cannot overlap the next, although the next is queued while the first
    // still runs.
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_group = std::make_unique<OvTaskGroup>(m_taskManager.get(), true, true);
    m_group->start();
}

OvUpdateManager::~OvUpdateManager()
{
    // The order matters: stop needs the group, and the group was given a plain pointer to the task
    // manager, so it goes before the task manager is stopped.
    stop();
    m_group.reset();
    m_taskManager->stop();
}

void OvUpdateManager::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"update_manager");
    OvString url;
    int32_t period = 0;
    OvString signer;
    // The library's version is the starting point, and each part the product_version element
    // leaves out keeps it. With only a minor of 7 configured, major and revision stay the
    // library's.
    OvVersion version = ovLibraryVersion();
    if (section) {
        url = section->getAttribute(L"version_info_xml_path", false);
        period = section->getIntAttribute(L"update_check_period", false, 0);
        signer = section->getAttribute(L"signer_certificate", false);
        if (const OvConfigElement* product = section->getChild(L"product_version")) {
            version.setMajor(static_cast<uint8_t>(product->getIntAttribute(L"major", false, version.getMajor())));
            version.setMinor(static_cast<uint8_t>(product->getIntAttribute(L"minor", false, version.getMinor())));
            version.setRevision(
                static_cast<uint8_t>(product->getIntAttribute(L"revision", false, version.getRevision())));
        }
    }
    {
        UpdateGuard guard(m_lock);
        m_signerCertificatePath = signer;
        // The overload called below takes an empty URL as "keep the old one", so a setting that
        // was removed has to be cleared here. The signer path is overwritten even when empty,
        // which leaves no pin.
        if (url.empty())
            m_versionInfoUrl.clear();
    }
    configure(url, period, version, OvString());
}

// An empty URL, a period of 0 and an empty product name each leave the stored value as it was; the
// version is replaced on every call.
void OvUpdateManager::configure(const OvString& versionInfoUrl, int32_t period, const OvVersion& version,
                                const OvString& productName)
{
    UpdateGuard guard(m_lock);
    OV_LOG(s_plog, 6, L"Setting the version to " << version);
    m_currentVersion = version;
    if (!versionInfoUrl.empty()) {
        OV_LOG(s_plog, 6, L"Setting the version info xml path to " << versionInfoUrl);
        m_versionInfoUrl = versionInfoUrl;
    }
    if (period != 0) {
        OV_LOG(s_plog, 6, L"Setting the update check period to " << period);
        m_period = period;
    }
    if (!productName.empty()) {
        OV_LOG(s_plog, 6, L"Setting the product name to " << productName);
        m_productName = productName;
    }
    m_configured = true;
}

void OvUpdateManager::setHandler(OvUpdateHandler* handler)
{
    UpdateGuard guard(m_lock);
    m_handler = handler;
}

OvUpdateHandler* OvUpdateManager::getHandler()
{
    UpdateGuard guard(m_lock);
    return m_handler;
}

void OvUpdateManager::start()
{
    {
        // The guard has its own block because getHandler takes the same mutex, which is not
        // recursive: calling it with the lock held would deadlock.
        UpdateGuard guard(m_lock);
        if (!m_configured)
            return;
    }
    // An earlier stop left the handler refusing to wait for an answer. This has to be undone
    // before a check is queued, or that check could drop its prompt.
    if (OvUpdateHandler* handler = getHandler())
        handler->resumePrompts();
    if (!m_group->isStarted())
        m_group->start();
    queueCheck(0);
}

void OvUpdateManager::stop()
{
    // A check waiting for the user's answer would hold the group's stop.
    if (OvUpdateHandler* handler = getHandler())
        handler->abandonPrompt();
    // m_lock is not held here: a running check takes it in the getters and could not finish while
    // this call waits for it.
    m_group->stop();
}

void OvUpdateManager::queueCheck(int32_t delaySeconds)
{
    m_group->addTask(new OvUpdateCheckTask(*this, m_taskManager.get(), delaySeconds)); // the group owns it
}

int32_t OvUpdateManager::getPeriod()
{
    UpdateGuard guard(m_lock);
    return m_period;
}

OvVersion OvUpdateManager::getLatestVersion()
{
    UpdateGuard guard(m_lock);
    return m_latestVersion;
}

OvVersion OvUpdateManager::getCurrentVersion()
{
    UpdateGuard guard(m_lock);
    return m_currentVersion;
}

void OvUpdateManager::runCheck()
{
    // Queued first, so that the early returns below do not end the chain of checks. The delay
    // counts from the start of this run, and a changed period takes effect the next time a run
    // gets here.
    queueCheck(getPeriod());
    OvUpdateHandler* handler = getHandler();
    if (!handler) {
        OV_LOG(s_plog, 5, L"Skipping mandatory update because handler not set.");
        return;
    }
    OV_LOG(s_plog, 6, L"Checking for a mandatory update.");
    const OvVersion latest = getLatestRequiredVersion();
    const OvVersion current = getCurrentVersion();
    OV_LOG(s_plog, 6, L"Current version: " << current << L", latest required version: " << latest);
    // A version that was never set would lose to nearly every required one, so it must not lead to
    // an installation.
    if (current == OvVersion()) {
        OV_LOG(s_plog, 6, L"Skipping mandatory update because build version is invalid: 0.0.0.0.0");
        return;
    }
    // A failed lookup gives 0.0.0, which is not newer than a version that is set, so it ends in
    // the other branch.
    if (latest > current) {
        {
            UpdateGuard guard(m_lock);
            // Stored before the handler is called, as handleDownloadComplete reads it back through
            // getLatestVersion for the prompt.
            m_latestVersion = latest;
        }
        OV_LOG(s_plog, 6, L"Found mandatory update.");
        handler->checkForUpdate(*this);
    } else {
        OV_LOG(s_plog, 6, L"No mandatory update found.");
    }
}

OvString OvUpdateManager::versionInfoRequestUrl()
{
    OvString url;
    {
        UpdateGuard guard(m_lock);
        url = m_versionInfoUrl;
    }
    if (url.empty())
        return url;
    const int32_t userId = OvLoginManager::instance().getUserId();
    // For user 42, "v.xml" becomes "v.xml?userid=42" and "v.xml?a=1" becomes
    // "v.xml?a=1&userid=42". An id of 0 counts as a known user; a negative one adds nothing.
    if (userId >= 0)
        url += (url.find(L'?') == OvString::npos ? L"?userid=" : L"&userid=") + std::to_wstring(userId);
    return url;
}

bool OvUpdateManager::loadVersionInfo(OvXmlElement& root)
{
    const OvString url = versionInfoRequestUrl();
    if (url.empty())
        return false;
    OV_LOG(s_plog, 6, L"Downloading xml file at " << url);
    OvString path;
    if (!downloadFile(url, UpdateFile::VersionInfo, path, nullptr)) {
        // A file left by an earlier check must not stand in for this one.
        OV_LOG(s_plog, 5, L"Could not download xml file at " << url);
        return false;
    }
    OV_LOG(s_plog, 6, L"Parsing xml file at " << path);
    // Whatever parsing throws becomes a logged false. Both callers then return at once and do not
    // read root.
    try {
        parseXmlFile(root, path);
        return true;
    } catch (const OvIoException& e) {
        OV_LOG(s_plog, 5, L"Could not open xml file at " << path << L": " << e.getMessage());
    } catch (const OvXmlParseException& e) {
        OV_LOG(s_plog, 5, L"Could not parse xml file at " << path << L": " << e.getMessage());
    } catch (...) {
        OV_LOG(s_plog, 5, L"Received an unknown exception in downloading and parsing xml file at " << path);
    }
    return false;
}

OvVersion OvUpdateManager::getLatestRequiredVersion()
{
    const OvVersion none(0, 0, 0);
    OvXmlElement root;
    if (!loadVersionInfo(root))
        return none;
    OvString product;
    {
        UpdateGuard guard(m_lock);
        product = m_productName;
    }
    const UpdateProductLookup found = updateLookupProduct(root, product);
    if (!found.product) {
        OV_LOG(s_plog, 5, L"Failed to get version from XML file. No product element for " << product);
        return none;
    }
    if (!found.exec) {
        OV_LOG(s_plog, 5, L"Failed to get installer path from XML file. No exec element for " << product);
        return none;
    }
    if (!found.path) {
        OV_LOG(s_plog, 5, L"Failed to get installer path from XML file. No exec/path element for " << product);
        return none;
    }
    // The size is required before the URL is stored, because downloadFile uses it as the
    // installer's cap. Both are set under one lock and so come from the same file.
    const int64_t size = updateAnnouncedSize(*found.exec);
    if (size < 0) {
        OV_LOG(s_plog, 5, L"Failed to get installer size from XML file. No exec/size element for " << product);
        return none;
    }
    const OvXmlElement* productElement = found.product;
    {
        UpdateGuard guard(m_lock);
        m_installerUrl = *found.path;
        m_installerSize = size;
    }
    const OvXmlElement* version = nullptr;
    try {
        version = productElement->findChildByAttribute(L"version", L"type", L"latest_required");
    } catch (const OvException&) {
    }
    if (version) {
        try {
            // An OvException from these calls, like a part outside 0 to 255, leads to the failure
            // log below and 0.0.0. Without the range test the one-byte cast would turn 260 into 4.
            const int32_t major = version->getIntAttribute(L"major");
            const int32_t minor = version->getIntAttribute(L"minor");
            const int32_t revision = version->getIntAttribute(L"revision");
            // A version part is one byte; anything else is no version.
            if (major >= 0 && major <= 255 && minor >= 0 && minor <= 255 && revision >= 0 && revision <= 255)
                return OvVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor),
                                 static_cast<uint8_t>(revision));
        } catch (const OvException&) {
        }
    }
    OV_LOG(s_plog, 5, L"Failed to get version from XML file. No version element for "
                          << L"latest_required" << L". (" << product << L")");
    return none;
}

OvString OvUpdateManager::getInstallerUrl()
{
    {
        // In a normal check getLatestRequiredVersion has already stored the URL, so the file is
        // not downloaded twice. The lock is dropped before loadVersionInfo, which takes it itself.
        UpdateGuard guard(m_lock);
        if (!m_installerUrl.empty())
            return m_installerUrl;
    }
    OvXmlElement root;
    if (!loadVersionInfo(root)) {
        OV_LOG(s_plog, 5, L"Failed to download or parse the version information file.");
        return OvString();
    }
    OvString product;
    {
        UpdateGuard guard(m_lock);
        product = m_productName;
    }
    const UpdateProductLookup found = updateLookupProduct(root, product);
    if (!found.product) {
        OV_LOG(s_plog, 5, L"Couldn't find an product element in the version information file with the name '"
                              << product << L"'.");
        return OvString();
    }
    if (!found.exec) {
        OV_LOG(s_plog, 5, L"Couldn't find the URL for the update download in the version information file.");
        return OvString();
    }
    if (!found.path) {
        OV_LOG(s_plog, 5, L"The URL for the update download in the version information file wasn't found.");
        return OvString();
    }
    const int64_t size = updateAnnouncedSize(*found.exec);
    if (size < 0) {
        OV_LOG(s_plog, 5, L"The size of the update download in the version information file wasn't found.");
        return OvString();
    }
    UpdateGuard guard(m_lock);
    m_installerUrl = *found.path;
    m_installerSize = size;
    return m_installerUrl;
}

int64_t OvUpdateManager::getInstallerSize()
{
    UpdateGuard guard(m_lock);
    // The -1 makes downloadFile refuse an installer whose URL did not come from the
    // version-information file.
    return m_installerUrl.empty() ? -1 : m_installerSize;
}

std::string OvUpdateManager::getPinnedSignerCertificate()
{
    OvString path;
    {
        UpdateGuard guard(m_lock);
        path = m_signerCertificatePath;
    }
    if (path.empty())
        return std::string();
    std::ifstream in(ovToOsString(path), std::ios::binary);
    std::string pem;
    if (in) {
        pem.resize(static_cast<size_t>(kMaxPinnedCertificate));
        in.read(&pem[0], kMaxPinnedCertificate);
        // A file shorter than the limit ends the read early and sets the stream's fail state,
        // which is expected. gcount says what arrived, so a file of 1800 bytes leaves a string of
        // 1800.
        pem.resize(static_cast<size_t>(in.gcount()));
    }
    if (pem.empty())
        OV_LOG(s_plog, 5, L"The signer certificate " << path << L" cannot be read");
    return pem;
}

OvString OvUpdateManager::getTempFolder()
{
    // Held while the folder is made, so that two callers cannot make one each.
    UpdateGuard guard(m_lock);
    if (!m_tempFolder.empty())
        return m_tempFolder;
    // A folder of our own, new and closed to others: nobody can put a file
    // where the installer will be downloaded, nor read what it holds.
    const std::string cache = ovplatform::userCacheFolder();
    const std::string parent = cache.empty() ? std::string() : cache + "/ovupdate";
    const std::string folder = ovplatform::makePrivateFolder(parent, "update-");
    if (folder.empty()) {
        OV_LOG(s_plog, 5, L"getTempPath: could not make a private folder in \""
                              << ovFromOsString(parent) << L"\": "
                              << ovplatform::systemMessage(ovplatform::getLastError()));
        return OvString();
    }
    // Only a success is remembered; after a failure the next call tries again.
    m_tempFolder = ovFromOsString(folder);
    return m_tempFolder;
}

OvString OvUpdateManager::localPath(UpdateFile file)
{
    const OvString folder = getTempFolder();
    return folder.empty() ? folder : folder + L"/" + updateFileName(file);
}

bool OvUpdateManager::downloadFile(const OvString& url, UpdateFile file, OvString& localPath,
                                   OvURLCopyListener* listener)
{
    if (url.empty())
        return false;
    const OvString name = updateNameOfUrl(url);
    if (name.empty() || name == L"." || name == L"..") {
        OV_LOG(s_plog, 5, L"downloadFile: no file name in [" << url << L"]");
        return false;
    }
    // An installer without an announced size has a cap of -1 and is refused before anything on
    // disk is touched.
    const int64_t cap = file == UpdateFile::Installer ? getInstallerSize() : kMaxSmallDownload;
    if (cap < 0) {
        OV_LOG(s_plog, 5, L"downloadFile: no announced size for [" << url << L"]");
        return false;
    }
    // The parameter localPath hides the method of that name, hence the explicit this.
    const OvString destination = this->localPath(file);
    if (destination.empty())
        return false;
    OV_LOG(s_plog, 7, L"downloadFile: src [" << url << L"] dst [" << destination << L"]");
    const std::string target = ovToOsString(destination);
    // Made anew: whatever an earlier download left there is gone, and the
    // name is never followed anywhere else.
    ::unlink(target.c_str());
    UpdateFd out;
    // O_EXCL makes the call fail if something appeared under the name after the unlink, instead of
    // writing into it. O_CLOEXEC keeps the descriptor out of programs this process starts.
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0) {
        OV_LOG(s_plog, 5, L"downloadFile: cannot create " << destination << L": "
                              << ovplatform::systemMessage(ovplatform::setLastErrorFromErrno()));
        return false;
    }
    bool copied = false;
    // An exception becomes an ordinary failure here, so the removal of the partial file below
    // covers both cases.
    try {
        OvURLHandle source(OvURL(url), 0, -1, true);
        copied = updateCopyCapped(source, out.fd, cap, listener);
    } catch (const OvException& e) {
        OV_LOG(s_plog, 5, L"downloadFile: " << e.toString());
        copied = false;
    }
    // Write errors the system held back can show up only at this point, so a failed flush counts
    // as a failed download.
    if (copied && ::fsync(out.fd) != 0)
        copied = false;
    if (!copied) {
        OV_LOG(s_plog, 5, L"downloadFile: could not download [" << url << L"]");
        ::unlink(target.c_str());
        return false;
    }
    // Set only on success; after a false the caller's path is as it was.
    localPath = destination;
    return true;
}
