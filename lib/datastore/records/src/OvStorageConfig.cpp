/*
 * Turns the configuration tree into a set of storage providers registered with OvStorageManager.
 * configure sets the agent name and the exception mode, clears the old providers and then builds
 * one provider per element, in document order. That order matters, because the manager falls back
 * to the first provider and also searches them in sequence. Bad local limits, empty print paths
 * and unknown provider types throw, whereas a bad storage class URL only costs that class.
 */
#include "OvStorageConfig.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvStorageManager.h"
#include "OvStorageServiceProvider.h"
#include "OvURL.h"
#include "OvUtf8.h"

OvLogger* OvStorageConfig::s_plog = ovGetLogger(L"datastore.storage.config");

OvStorageConfig& OvStorageConfig::instance()
{
    // The language makes this initialisation run once even if several threads arrive together.
    static OvStorageConfig* s_instance = new OvStorageConfig(); // kept until process exit
    return *s_instance;
}

OvStorageConfig::OvStorageConfig() : OvConfigListener(L"OvStorageConfig", true) {}

OvStorageConfig::~OvStorageConfig() = default;

void OvStorageConfig::configure(const OvConfigElement& root)
{
    OvStorageManager& manager = OvStorageManager::instance();
    std::string agent;
    // The agent is read first because the service providers built below receive it. Without the
    // element it stays empty and the manager keeps the name it had.
    if (const OvConfigElement* element = root.getChild(L"agent")) {
        agent = wideStringToUtf8(element->getAttribute(L"name", true));
        manager.setAgentName(agent);
    }
    const OvConfigElement* storage = root.getChild(L"storage");
    // Without a storage element the registered providers stay as they are; the clearing happens
    // only below this point.
    if (!storage)
        return;
    const bool exceptions = storage->getBoolAttribute(L"exceptions", false, true);
    // Set before the providers are built, since addProvider hands the current mode to each new
    // one.
    manager.setExceptions(exceptions);
    OV_LOG(s_plog, 6, L"Clearing storage providers.");
    manager.clearProviders();
    std::vector<const OvConfigElement*> providers;
    storage->getChildren(L"provider", providers, true);
    for (const OvConfigElement* provider : providers) {
        const OvString type = provider->getAttribute(L"type", true);
        if (type == L"local")
            configureLocal(*provider);
        else if (type == L"orvantide-storage-service")
            configureService(*provider, agent);
        else
            OV_THROW(OvConfigElementException(L"Invalid provider type " + type));
    }
}

void OvStorageConfig::configureLocal(const OvConfigElement& element)
{
    OV_LOG(s_plog, 6, L"Adding local storage provider.");
    auto provider = std::make_unique<OvLocalStorageProvider>();
    std::vector<const OvConfigElement*> paths;
    element.getChildren(L"path", paths, false);
    for (const OvConfigElement* path : paths) {
        OV_LOG(s_plog, 6, L"Adding file server path: " << path->getText());
        provider->addFileServerPath(OvPath(path->getText(), L'/'));
    }
    if (const OvConfigElement* limit = element.getChild(L"limit")) {
        const int32_t percent =
            limit->getIntAttribute(L"utilization", false, OvLocalStorageProvider::kDefaultUtilizationLimit);
        // Accepts 1 to 100. The test must come before the cast: -5 as an unsigned number would be
        // a huge limit.
        if (percent <= 0 || percent > 100) {
            OV_LOG(s_plog, 5, L"invalid file server capacity limit "
                                  << percent << L" (please specify a percentage between 0 and 100)");
            OV_THROW(OvConfigElementException(L"invalid file server capacity limit"));
        }
        OV_LOG(s_plog, 6, L"Setting utilization limit of " << percent);
        provider->setUtilizationLimit(static_cast<unsigned>(percent));
    }
    if (const OvConfigElement* print = element.getChild(L"print")) {
        const OvString path = print->getAttribute(L"path", false);
        if (path.empty())
            OV_THROW(OvConfigElementException(L"Empty print path"));
        provider->setPrintPath(OvPath(path, L'/'));
    }
    // Registered last, so an element that throws above leaves no half-configured provider in the
    // manager.
    OvStorageManager::instance().addProvider(std::move(provider));
}

void OvStorageConfig::configureService(const OvConfigElement& element, const std::string& agent)
{
    OV_LOG(s_plog, 6, L"Adding Orvantide storage service provider.");
    std::map<OvString, OvURL> classes;
    std::vector<const OvConfigElement*> entries;
    element.getChildren(L"class", entries, false);
    for (const OvConfigElement* entry : entries) {
        const OvString name = entry->getAttribute(L"name", true);
        const OvString href = entry->getAttribute(L"href", true);
        // The try block covers one entry, so an invalid URL skips that class and the loop goes on
        // with the next.
        try {
            // The first URL of a name is kept.
            classes.emplace(name, OvURL(href));
            OV_LOG(s_plog, 6, L"Mapping storage class " << name << L" to " << href);
        } catch (const OvException&) {
            OV_LOG(s_plog, 5, L"Error inserting storage class " << name << L": invalid URL");
        }
    }
    OvStorageManager::instance().addProvider(std::make_unique<OvStorageServiceProvider>(std::move(classes), agent));
}
