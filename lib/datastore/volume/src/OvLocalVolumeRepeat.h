// The repeat rule of the local volume's record operations: an attempt that
// ends with a system error runs again, up to OvLocalVolume::kMaxAttempts
// attempts in all; a final system error (a refusal that no repeat can change)
// and every other status end at once.
#pragma once

#include <exception>

#include "OvException.h"
#include "OvLocalVolume.h"
#include "OvLog.h"

template <class Attempt, class OnRepeat>
OvVolumeStatus ovRepeatOnSystemError(const wchar_t* opName, OvVolumeStatus finalError, Attempt attempt,
                                     OnRepeat onRepeat)
{
    for (int i = 1;; ++i) {
        if (i > 1)
            onRepeat();
        const OvVolumeStatus status = attempt();
        if (status == finalError)
            return OvVolume::VOL_STATUS_SYSTEM_ERROR;
        if (status != OvVolume::VOL_STATUS_SYSTEM_ERROR)
            return status;
        if (i == OvLocalVolume::kMaxAttempts) {
            OV_LOG(OvLocalVolume::s_plog, 5,
                   opName << L": aborting after " << OvLocalVolume::kMaxAttempts << L" failed attempts");
            return OvVolume::VOL_STATUS_SYSTEM_ERROR;
        }
    }
}

// Runs a blocking operation for an asynchronous form, which must report to
// its listener exactly once: an exception becomes a logged system error.
template <class Operation>
OvVolumeStatus ovReportingExceptions(const wchar_t* opName, Operation operation)
{
    try {
        return operation();
    } catch (const OvException& e) {
        OV_LOG(OvLocalVolume::s_plog, 5, opName << L": " << e);
        return OvVolume::VOL_STATUS_SYSTEM_ERROR;
    } catch (const std::exception& e) {
        OV_LOG(OvLocalVolume::s_plog, 5, opName << L": " << ovFromOsString(e.what()));
        return OvVolume::VOL_STATUS_SYSTEM_ERROR;
    }
}
