// Told by the photos status manager when the transfer status changes; the
// file module is the one implementation. Called on the datastore facade's
// event thread, with the manager's lock held.
#pragma once

#include "OvString.h"

namespace OVIMPL {

class OvPhotosStatusListener {
public:
    virtual ~OvPhotosStatusListener() = default;
    virtual void uploadsFinished() = 0;
    virtual void statusChanged(const OvString& text) = 0;
};

} // namespace OVIMPL
