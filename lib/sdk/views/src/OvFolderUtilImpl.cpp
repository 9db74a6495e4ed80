#include "OvFolderUtilImpl.h"

#include "OvApiText.h"
#include "OvFolderHelper.h"
#include "OvFsFileStat.h"
#include "OvString.h"

namespace OVIMPL {

wchar_t* OvFolderUtilImpl::getInvalidFileNameChars() const
{
    return newApiText(OvFolderHelper::getInvalidFileNameChars());
}

wchar_t* OvFolderUtilImpl::repairFilename(const wchar_t* name, const wchar_t* parentPath, unsigned flags,
                                          unsigned& status) const
{
    int bits = 0;
    const OvString repaired = OvFolderHelper::repairFilename(name ? OvString(name) : OvString(),
                                                             parentPath ? OvString(parentPath) : OvString(),
                                                             static_cast<int>(flags), bits);
    status = static_cast<unsigned>(bits);
    // An empty text would read as a valid name to a program that only checks
    // for null; the status says why it was rejected.
    if (repaired.empty() && bits != 0)
        return nullptr;
    return newApiText(repaired);
}

} // namespace OVIMPL

namespace OV {

wchar_t* OvFolderUtil::getCanonicalFilename(const wchar_t* path)
{
    if (!path || !*path)
        return nullptr;
    OvString longName;
    if (OvFsFileStat::getLongPathName(OvString(path), longName) != 0)
        return nullptr;
    return OVIMPL::newApiText(longName);
}

} // namespace OV
