/*
 * Translates a Unix entry status into attribute bits, choosing by file type first. The hidden bit
 * comes from a leading dot in the name, since the mode has none.
 */
#include "OvFsAttributes.h"

#include <sys/stat.h>

namespace OvFsAttributes {

uint32_t fromStatus(const ovplatform::EntryStatus& status, const std::string& name)
{
    const uint32_t hidden = (!name.empty() && name[0] == '.') ? kHidden : 0;
    const mode_t mode = static_cast<mode_t>(status.mode);
    // A link gets this bit alone, even when its name starts with a dot.
    if (S_ISLNK(mode))
        return kReparsePoint;
    if (S_ISDIR(mode))
        return kDirectory | hidden | (status.mountRoot ? kReparsePoint : 0);
    if (S_ISREG(mode)) {
        uint32_t attrs = kNormal | hidden;
        // Only the owner's write bit counts: mode 0464 is read-only although the group may write.
        if (!(mode & S_IWUSR))
            attrs |= kReadOnly;
        if (status.compressed)
            attrs |= kCompressed;
        if (status.encrypted)
            attrs |= kEncrypted;
        // A file bind-mounted over another is a mount root too.
        if (status.mountRoot)
            attrs |= kReparsePoint;
        return attrs;
    }
    return kSystem | hidden;
}

} // namespace OvFsAttributes
