// One step of a root folder's stop: the local entry being removed and the
// work left. Owned by the core and valid only during statusChanged.
#pragma once

namespace OV {

class OvFsSyncStatusEvent {
public:
    virtual ~OvFsSyncStatusEvent() = default;
    // The local path being processed; empty when the stop could not start.
    virtual const wchar_t* getPath() const = 0;
    // The work left; 0 when the stop is done.
    virtual int getStatus() const = 0;
};

} // namespace OV
