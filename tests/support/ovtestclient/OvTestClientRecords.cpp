#include "OvTestClientRecords.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvException.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvVolume.h"
#include "OvVolumeManager.h"

namespace ovtestclient {

namespace {

// The processor time the calling thread has used.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

OvAuthToken superToken()
{
    OvAuthToken token;
    token.setUserId(0);
    token.setRoles(OvAuthToken::ROLE_SUPERUSER);
    token.setAgentName(L"ovtestclient");
    return token;
}

OvVolume* localVolume() { return OvVolumeManager::instance()->getVolume(OvPath(L"/")); }

OvString workingPath()
{
    OvDsId id;
    OvDsIdManager::instance().getUserWorkingDsId(id);
    return id.getPath();
}

// A name beginning with '/' is a whole identifier (a record outside the user's
// bucket, such as the engine's change-id record).
OvString pathOf(const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return ovFromOsString(name);
    return workingPath() + L"/" + ovFromOsString(name);
}

bool loadObject(const std::string& name, OvDatastoreObject& object)
{
    std::unique_ptr<OvRecord> record;
    if (localVolume()->getRecord(superToken(), OvDsId(pathOf(name)), record) != OvVolume::VOL_STATUS_OK || !record ||
        OvDatastoreObject::getRecordDeleted(*record))
        return false;
    // Attached, not only loaded: the record saved back then differs from the
    // stored one only in what the command changed. A group loaded into a fresh
    // record would save every field as a new local change, its change id too,
    // and a download landing between the read and the save (a newer change id)
    // would make that save fail.
    try {
        object.attachRecord(record.release());
    } catch (const OvException&) {
        return false;
    }
    return true;
}

std::string saveObject(OvDatastoreObject& object, const OvString& key)
{
    OvRecord record = object.getRecord();
    const OvVolumeStatus status = localVolume()->saveRecord(superToken(), record, 0);
    return status == OvVolume::VOL_STATUS_OK ? "ok " + ovToOsString(key) : "error status " + std::to_string(status);
}

bool waitUntil(double seconds, const std::function<bool()>& condition, int pollMs)
{
    // Polled: the records arrive through the sync threads, which tell no one.
    // A check that lists thousands of records is slow under the sanitizers;
    // the pause after it is at least three times the processor time it took,
    // so that polling leaves the sync threads most of the processor it would
    // otherwise take. A check that only waited (a read behind a page save's
    // transaction) took none: the pause after it stays short, or the record
    // would be seen up to three page saves after it arrived.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    for (;;) {
        const auto used = threadCpuTime();
        if (condition())
            return true;
        const auto spent = threadCpuTime() - used;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(pollMs), 3 * spent));
    }
}

} // namespace ovtestclient
