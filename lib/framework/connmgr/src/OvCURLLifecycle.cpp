#include "OvCURLLifecycle.h"

#include <curl/curl.h>

#include "OvLog.h"

OvLogger* OvCURLLifecycle::s_plog = ovGetLogger(L"datastore.libcurl");

namespace {

OvString versionText()
{
    OvString out;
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

OvCURLLifecycle::OvCURLLifecycle() : OvLifecycleListener(L"OvCURLLifecycle") {}

void OvCURLLifecycle::initialize()
{
    OV_LOG(s_plog, 6, L"Initializing " << versionText());
    curl_global_init(CURL_GLOBAL_ALL);
}

void OvCURLLifecycle::cleanup()
{
    OV_LOG(s_plog, 6, L"Cleaning up " << versionText());
    curl_global_cleanup();
}
