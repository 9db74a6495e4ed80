// The status the program sees for a membership operation, from the folder's
// own status (OvFolder, OvWorkspace).
#pragma once

namespace OVIMPL {

// 0 stays 0, no path (3) becomes 1, members not loaded (4) becomes 2,
// anything else 5.
inline int translateMembershipStatus(int status)
{
    switch (status) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 4:
        return 2;
    default:
        return 5;
    }
}

} // namespace OVIMPL
