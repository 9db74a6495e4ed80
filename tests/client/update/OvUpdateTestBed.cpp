/*
 * Builds and takes down the surroundings of one update manager and plays the program that answers
 * it. The manager's calls arrive through the handler in OvUpdateTestProgram, which notes them
 * under a lock for the test's thread to read. The bed connects datastore, session, handler and
 * manager in that order and takes them down with the manager first.
 */
#include "OvUpdateTestBed.h"

#include <cstdlib>
#include <string>

#include "OvLibraryVersion.h"
#include "OvLocalVolume.h"
#include "OvTestConfigElement.h"

bool OvUpdateTestProgram::updateRequired(const wchar_t* version, bool forced)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
        m_version = version;
        m_forced = forced;
    }
    // Comes after the values are stored, so a test woken by asked finds version and forced filled
    // in.
    asked.countDown();
    return ask;
}

int OvUpdateTestProgram::calls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::wstring OvUpdateTestProgram::version()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_version;
}

bool OvUpdateTestProgram::forced()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_forced;
}

OvUpdateTestBed::OvUpdateTestBed(const std::string& versionInfoUrl, const std::string& pinnedCertificatePem)
{
    // Before any thread of the test asks for the cache folder.
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    sessionTasks.setNumThreads(1);
    sessionTasks.start();
    session = std::make_unique<OvDatastoreSession>(client.volume(), &sessionTasks);
    session->open(OvTestClientVolume::superuserToken());
    handler.setSession(session.get());

    manager = std::make_unique<OvUpdateManager>(false);
    auto root = ovTestConfigElement(L"config", {});
    OvTestAttributes section;
    if (!pinnedCertificatePem.empty()) {
        ovTestWriteFile(cache.file("signer.pem"), pinnedCertificatePem);
        section.emplace_back(L"signer_certificate", cache.wfile("signer.pem"));
    }
    // Added even when it is empty. URL, version and product follow in the second configure, whose
    // period 0 keeps the one set.
    root->addChild(ovTestConfigElement(L"update_manager", section));
    manager->configure(*root);
    manager->configure(ovFromOsString(versionInfoUrl), 0, ovLibraryVersion(), L"ovclient");
    manager->setHandler(&handler);
}

OvUpdateTestBed::~OvUpdateTestBed()
{
    // The manager goes first, since its thread may still use the handler and the session.
    manager.reset();
    handler.setSession(nullptr);
    session->close();
    sessionTasks.stop();
    ::unsetenv("XDG_CACHE_HOME");
}

std::string OvUpdateTestBed::versionFile(const std::string& installerUrl, const std::string& required,
                                         int64_t installerSize)
{
    // Needs two dots: "1.5.1" has them at 1 and 3, which gives 1, 5 and 1.
    const size_t a = required.find('.');
    const size_t b = required.find('.', a + 1);
    return "<?xml version=\"1.0\"?>\n<versions>\n  <product name=\"other\"><exec path=\"http://x/other\"/></product>\n"
           "  <product name=\"ovclient\">\n    <exec path=\"" +
           installerUrl + "\" size=\"" + std::to_string(installerSize) + "\"/>\n    <version type=\"latest_required\" major=\"" + required.substr(0, a) +
           "\" minor=\"" + required.substr(a + 1, b - a - 1) + "\" revision=\"" + required.substr(b + 1) +
           "\"/>\n  </product>\n</versions>\n";
}
