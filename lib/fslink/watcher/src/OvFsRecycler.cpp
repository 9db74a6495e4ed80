/*
 * Sends files to the platform trash and turns a failure into false plus a log line with the
 * platform's error text. Both moveToRecycleBin overloads end in recycle and differ only in whether
 * the caller's DeclaredChanges reaches the platform call. moveToRecycleBinAs calls the platform
 * itself and has no cleanup step.
 */
#include "OvFsRecycler.h"

#include "OvException.h"
#include "OvFileOp.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformTrash.h"

OvLogger* OvFsRecycler::s_plog = ovGetLogger(L"fs.recycler");

namespace {

// Works on the text alone. Trailing separators go first, so "/a/b/" gives "/a" and not "/a/b";
// "/a" gives "/", "/" gives itself, and a bare name such as "a" gives an empty string.
OvString recyclerParentOf(const OvString& path)
{
    OvString trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == L'/' || trimmed.back() == L'\\'))
        trimmed.pop_back();
    const size_t slash = trimmed.find_last_of(L"/\\");
    if (slash == OvString::npos)
        return OvString();
    return slash == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, slash);
}

} // namespace

bool OvFsRecycler::moveToRecycleBin(const OvString& path, bool cleanup)
{
    return recycle(path, cleanup, nullptr);
}

bool OvFsRecycler::moveToRecycleBin(const OvString& path, bool cleanup, ovplatform::DeclaredChanges& declared)
{
    return recycle(path, cleanup, &declared);
}

bool OvFsRecycler::moveToRecycleBinAs(const OvString& path, const OvString& name)
{
    if (!ovplatform::moveToTrashAs(ovToOsString(path), ovToOsString(name))) {
        // Taken before the message is built, as later calls may replace the last error.
        const uint32_t code = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"Failed moving \"" << path << L"\" to the trash as \"" << name << L"\" with error "
                                              << code << L": " << formatErrorMessage(code));
        return false;
    }
    OV_LOG_NOPOS(s_plog, 6, L"Moved file at \"" << path << L"\" to the trash as \"" << name << L"\"");
    return true;
}

bool OvFsRecycler::recycle(const OvString& path, bool cleanup, ovplatform::DeclaredChanges* declared)
{
    // The trash takes a path of any length: nothing has to be shortened or
    // moved aside first.
    const std::string native = ovToOsString(path);
    const bool moved = declared ? ovplatform::moveToTrash(native, *declared) : ovplatform::moveToTrash(native);
    if (!moved) {
        const uint32_t code = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"Failed moving \"" << path << L"\" to the trash with error " << code << L": "
                                              << formatErrorMessage(code));
        return false;
    }
    OV_LOG_NOPOS(s_plog, 6, L"Moved file at \"" << path << L"\" to the trash");
    // Runs only after a successful move. The file is already in the trash by then, so a parent
    // that cannot be removed is logged and the result stays true. An empty parent counts as
    // success and nothing is removed.
    if (cleanup) {
        const OvString parent = recyclerParentOf(path);
        const int err = parent.empty() ? 0 : OvFileOp::rmdir(parent, false);
        if (err != 0)
            OV_LOG(s_plog, 5, L"Failed cleaning temp folder \"" << parent << L"\" with error " << err);
    }
    return true;
}
