/*
 * Checks, repairs and derives file names and local paths for a program, passing the work to the
 * core's helpers and returning each result as a new text. Null usually means refused input or no
 * result, but from checkLocalTarget it means there is no objection.
 */
#include "OvFolderUtilImpl.h"

#include "OvApiText.h"
#include "OvFolderHelper.h"
#include "OvFsConflictNameGenerator.h"
#include "OvFsFileStat.h"
#include "OvFsLocalTarget.h"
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
    // Written before the early return, so the caller can read the reason even when it gets null.
    // An empty result without status bits still comes back as an empty text.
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

wchar_t* OvFolderUtil::getLocalName(const wchar_t* accountName, size_t length)
{
    // With a null account name, length is ignored and an empty text is passed on.
    return OVIMPL::newApiText(OvFsLocalTarget::localName(accountName ? OvString(accountName, length) : OvString()));
}

wchar_t* OvFolderUtil::getConflictName(const wchar_t* name, const wchar_t* origin, int number)
{
    if (!name || number < 1 || number > OvFsConflictNameGenerator::kMaxCandidates)
        return nullptr;
    OvFsConflictNameGenerator names(OvString(name), origin ? OvString(origin) : OvString());
    OvString candidate;
    // Candidates come in sequence, each overwriting the last: number 3 calls next three times and
    // returns the third. If they run out earlier, the result is null.
    for (int i = 0; i < number; ++i) {
        if (!names.next(candidate))
            return nullptr;
    }
    return OVIMPL::newApiText(candidate);
}

wchar_t* OvFolderUtil::checkLocalTarget(const wchar_t* root, const wchar_t* target)
{
    const OvString refusal = OvFsLocalTarget::check(root ? OvString(root) : OvString(),
                                                    target ? OvString(target) : OvString());
    // A text returned here is the reason for the refusal.
    return refusal.empty() ? nullptr : OVIMPL::newApiText(refusal);
}

} // namespace OV
