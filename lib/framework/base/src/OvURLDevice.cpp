/*
 * Keeps a process-wide table from URL scheme to factory function and creates devices through it. A
 * scheme has to be registered before a URL that uses it is opened; the table's mutex guards both
 * registration and lookup.
 */
#include "OvURLDevice.h"

#include <map>
#include <mutex>

#include "OvLog.h"
#include "OvStorageException.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.url.device");

struct UrlDeviceSchemes {
    std::mutex lock;
    std::map<OvString, OvURLDevice::Factory> factories;
};

// Function-local: schemes register from other units' static initialisation.
UrlDeviceSchemes& urlDeviceSchemes()
{
    static UrlDeviceSchemes s_schemes;
    return s_schemes;
}

} // namespace

// A second registration replaces the first. The constant result lets a static variable's
// initialiser make the call.
bool OvURLDevice::registerScheme(const OvString& scheme, Factory factory)
{
    UrlDeviceSchemes& schemes = urlDeviceSchemes();
    std::lock_guard<std::mutex> guard(schemes.lock);
    schemes.factories[scheme] = factory;
    return true;
}

std::unique_ptr<OvURLDevice> OvURLDevice::create(const OvURL& url, int64_t offset, int64_t size)
{
    OV_LOG(s_plog, 8, L"OvURLDevice::create(): url " << url.getURL() << L", cSize " << size << L", cOffset " << offset);
    Factory factory = nullptr;
    {
        // The lock covers the lookup alone. The factory runs after its release, so one that
        // creates another device does not deadlock on this non-recursive mutex.
        UrlDeviceSchemes& schemes = urlDeviceSchemes();
        std::lock_guard<std::mutex> guard(schemes.lock);
        auto it = schemes.factories.find(url.getScheme());
        if (it != schemes.factories.end())
            factory = it->second;
    }
    if (!factory)
        OV_THROW(OvStorageException(L"Unknown URL scheme " + url.getScheme(), 1));
    return factory(url, offset, size);
}
