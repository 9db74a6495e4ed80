/*
 * Ties libcurl's process-wide set-up and clean-up to the service lifecycle, and passes the HTTP
 * device's configured wait times on to OvHttpURLDevice, which holds them.
 */
#include "OvCURLLifecycle.h"

#include <curl/curl.h>

#include "OvConfigElement.h"
#include "OvException.h"
#include "OvHttpURLDevice.h"
#include "OvLog.h"

OvLogger* OvCURLLifecycle::s_plog = ovGetLogger(L"datastore.libcurl");

namespace {

OvString versionText()
{
    OvString out;
    // The cast keeps a byte above 127 from being sign-extended into a wrong wide character; a null
    // version gives empty text.
    for (const char* c = curl_version(); c && *c; ++c)
        out.push_back(static_cast<unsigned char>(*c));
    return out;
}

} // namespace

OvCURLLifecycle& OvCURLLifecycle::instance()
{
    // Function-local: made once, thread-safely, on first use.
    static OvCURLLifecycle* s_instance = new OvCURLLifecycle(); // kept until process exit
    return *s_instance;
}

OvCURLLifecycle::OvCURLLifecycle() : OvConfigListener(L"OvCURLLifecycle", true), OvLifecycleListener(L"OvCURLLifecycle")
{
}

void OvCURLLifecycle::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"http_device");
    if (!section)
        return;
    // Starting from the current waits lets an omitted attribute keep its value: with only
    // read_wait_ms="500", the write and close waits stay as they were.
    OvHttpURLDevice::Waits waits = OvHttpURLDevice::getWaits();
    const auto wait = [section](const wchar_t* name, int current) {
        const int32_t ms = section->getIntAttribute(name, false, current);
        if (ms <= 0)
            OV_THROW(OvConfigElementException(OvString(L"invalid HTTP device wait ") + name));
        return static_cast<int>(ms);
    };
    waits.readMs = wait(L"read_wait_ms", waits.readMs);
    waits.writeMs = wait(L"write_wait_ms", waits.writeMs);
    waits.closeMs = wait(L"close_wait_ms", waits.closeMs);
    // Reached only once all three values are positive, so a bad close_wait_ms leaves the earlier
    // read and write waits in force too.
    OvHttpURLDevice::setWaits(waits);
    OV_LOG(s_plog, 6, L"HTTP device waits: read " << waits.readMs << L" ms, write " << waits.writeMs
                                                  << L" ms, close " << waits.closeMs << L" ms");
}

void OvCURLLifecycle::initialize()
{
    OV_LOG(s_plog, 6, L"Initializing " << versionText());
    curl_global_init(CURL_GLOBAL_ALL);
}

void OvCURLLifecycle::cleanup()
{
    OV_LOG(s_plog, 6, L"Cleaning up " << versionText());
    // Pairs with the curl_global_init in initialize; no thread may still be using libcurl here.
    curl_global_cleanup();
}
