#include "OvFileSystemId.h"

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformSystem.h"

namespace {

OvLogger* s_fileSystemIdLog = ovGetLogger(L"libclient.OvWorkspace");

// A decimal number from 1 to 2^64-1 filling the whole text.
bool parseComputerId(const OvString& text, uint64_t& id)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - L'0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    id = value;
    return value != 0;
}

// The configured id: true when the section names one (id 0 when what it
// names is no id).
bool configuredComputerId(uint64_t& id)
{
    if (!OvConfigManager::exists())
        return false;
    OvConfigManager& config = OvConfigManager::instance();
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(config.lock());
    const OvConfigElement* section = config.getRoot().getChild(L"this_computer");
    if (!section)
        return false;
    OvString text;
    try {
        text = section->getAttribute(L"id", false);
    } catch (const OvException&) {
    }
    id = 0;
    if (!parseComputerId(text, id)) {
        // A mistyped setting must not quietly make this computer the machine
        // whose id another client of the same machine uses.
        OV_LOG(s_fileSystemIdLog, 3, L"this_computer: \"" << text << L"\" is no computer id");
        id = 0;
    }
    return true;
}

} // namespace

uint64_t getFileSystemId()
{
    uint64_t id = 0;
    if (configuredComputerId(id))
        return id;
    if (ovplatform::machineId(id) && id != 0)
        return id;
    OV_LOG(s_fileSystemIdLog, 5, L"Failed retrieving file system id with error code " << ovplatform::getLastError());
    return 0;
}
