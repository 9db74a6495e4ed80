/*
 * Turns the numeric result of a shell file operation into readable text. A constant table pairs
 * codes with messages; the one lookup function scans it for an exact match and hands every other
 * code to formatErrorMessage. No state changes here, so calls need no particular order.
 */
#include "OvShellErrorText.h"

#include <sstream>

#include "OvException.h"

namespace {

struct ShellError {
    uint32_t code;
    const wchar_t* text;
};

// SHFileOperation returns its own DE_* values, and some share a number with an unrelated Win32
// error: 183 is also ERROR_ALREADY_EXISTS. That is why this table is consulted before the general
// error text. A combined code needs a row of its own, because no bits are split off: 65652 is
// 65536 + 116 and is found only as that sum.
const ShellError kShellErrors[] = {
    {0, L"Success."},
    {113, L"DE_SAMEFILE: The source and destination files are the same file."},
    {114, L"DE_MANYSRC1DEST: Multiple file paths were specified in the source buffer, but only one destination file path."},
    {115, L"DE_DIFFDIR: Rename operation was specified but the destination path is a different directory. Use the move operation instead."},
    {116, L"DE_ROOTDIR: The source is a root directory, which cannot be moved or renamed."},
    {117, L"DE_OPCANCELLED: The operation was cancelled by the user, or silently cancelled if the appropriate flags were supplied to SHFileOperation."},
    {118, L"DE_DESTSUBTREE: The destination is a subtree of the source."},
    {120, L"DE_ACCESSDENIEDSRC: Security settings denied access to the source."},
    {121, L"DE_PATHTOODEEP: The source or destination path exceeded or would exceed MAX_PATH."},
    {122, L"DE_MANYDEST: The operation involved multiple destination paths, which can fail in the case of a move operation."},
    {124, L"DE_INVALIDFILES: The path in the source or destination or both was invalid."},
    {125, L"DE_DESTSAMETREE: The source and destination have the same parent folder."},
    {126, L"DE_FLDDESTISFILE: The destination path is an existing file."},
    {128, L"DE_FILEDESTISFLD: The destination path is an existing folder."},
    {129, L"DE_FILENAMETOOLONG: The name of the file exceeds MAX_PATH."},
    {130, L"DE_DEST_IS_CDROM: The destination is a read-only CD-ROM, possibly unformatted."},
    {131, L"DE_DEST_IS_DVD: The destination is a read-only DVD, possibly unformatted."},
    {132, L"DE_DEST_IS_CDRECORD: The destination is a writable CD-ROM, possibly unformatted."},
    {133, L"DE_FILE_TOO_LARGE: The file involved in the operation is too large for the destination media or file system."},
    {134, L"DE_SRC_IS_CDROM: The source is a read-only CD-ROM, possibly unformatted."},
    {135, L"DE_SRC_IS_DVD: The source is a read-only DVD, possibly unformatted."},
    {136, L"DE_SRC_IS_CDRECORD: The source is a writable CD-ROM, possibly unformatted."},
    {183, L"DE_ERROR_MAX: MAX_PATH was exceeded during the operation."},
    {1026, L"An unknown error occurred. This is typically due to an invalid path in the source or destination. This error does not occur on Windows Vista and later."},
    {65536, L"ERRORONDEST: An unspecified error occurred on the destination."},
    {65652, L"DE_ROOTDIR | ERRORONDEST: Destination is a root directory and cannot be renamed."},
};

} // namespace

OvString getShellErrorText(uint32_t code)
{
    for (const ShellError& e : kShellErrors) {
        if (e.code == code) {
            std::wostringstream os;
            // std::hex affects the code alone and adds no prefix, so 124 gives "Shell error 7c
            // maybe (DE_INVALIDFILES: ...)". Zero matches the first row and reports success in the
            // same form.
            os << L"Shell error " << std::hex << code << L" maybe (" << e.text << L')';
            return os.str();
        }
    }
    return formatErrorMessage(code);
}
