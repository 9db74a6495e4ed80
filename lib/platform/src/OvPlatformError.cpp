/*
 * Keeps a last-error code for each thread and translates C-library errno values into the
 * platform's codes and codes into message texts. A failing call's errno goes through errnoToError,
 * either directly or by way of setLastErrorFromErrno, and the result stays in the thread's slot
 * until the next store. Reading the slot does not clear it, so callers must fetch the code before
 * another platform call on the same thread overwrites it. The message lookup is separate: it takes
 * a code as argument and never touches the slot.
 */
#include "OvPlatformError.h"

#include <cerrno>
#include <unordered_map>

namespace ovplatform {

namespace {

thread_local uint32_t t_lastError = 0;

// English texts of the codes the core names, as the system message table holds
// them (with the final CR LF).
const std::unordered_map<uint32_t, const wchar_t*>& messageTable()
{
    // Built on the first lookup, which the language makes safe when several threads arrive
    // together; afterwards it is only read, so no lock is needed.
    static const std::unordered_map<uint32_t, const wchar_t*> table = {
        {0, L"The operation completed successfully.\r\n"},
        {1, L"Incorrect function.\r\n"},
        {2, L"The system cannot find the file specified.\r\n"},
        {3, L"The system cannot find the path specified.\r\n"},
        {4, L"The system cannot open the file.\r\n"},
        {5, L"Access is denied.\r\n"},
        {6, L"The handle is invalid.\r\n"},
        {8, L"Not enough storage is available to process this command.\r\n"},
        {13, L"The data is invalid.\r\n"},
        {14, L"Not enough storage is available to complete this operation.\r\n"},
        {15, L"The system cannot find the drive specified.\r\n"},
        {16, L"The directory cannot be removed.\r\n"},
        {17, L"The system cannot move the file to a different disk drive.\r\n"},
        {18, L"There are no more files.\r\n"},
        {19, L"The media is write protected.\r\n"},
        {21, L"The device is not ready.\r\n"},
        {32, L"The process cannot access the file because it is being used by another process.\r\n"},
        {33, L"The process cannot access the file because another process has locked a portion of the file.\r\n"},
        {38, L"Reached the end of the file.\r\n"},
        {39, L"The disk is full.\r\n"},
        {50, L"The request is not supported.\r\n"},
        {80, L"The file exists.\r\n"},
        {82, L"The directory or file cannot be created.\r\n"},
        {87, L"The parameter is incorrect.\r\n"},
        {109, L"The pipe has been ended.\r\n"},
        {112, L"There is not enough space on the disk.\r\n"},
        {122, L"The data area passed to a system call is too small.\r\n"},
        {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {145, L"The directory is not empty.\r\n"},
        {170, L"The requested resource is in use.\r\n"},
        {183, L"Cannot create a file when that file already exists.\r\n"},
        {206, L"The filename or extension is too long.\r\n"},
        {259, L"No more data is available.\r\n"},
        {267, L"The directory name is invalid.\r\n"},
        {995, L"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {997, L"Overlapped I/O operation is in progress.\r\n"},
        {1008, L"An attempt was made to reference a token that does not exist.\r\n"},
        {1168, L"Element not found.\r\n"},
        {1460, L"This operation returned because the timeout period expired.\r\n"},
        {1920, L"The file cannot be accessed by the system.\r\n"},
    };
    return table;
}

} // namespace

// Sees only the number, not the path, so ENOENT always becomes "file not found" here; pathError in
// the file code looks at the parent folder to tell a missing folder apart.
uint32_t errnoToError(int err)
{
    switch (err) {
    case 0: return kErrSuccess;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    case EEXIST: return kErrAlreadyExists;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EXDEV: return kErrNotSameDevice;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case ENOSPC: return kErrDiskFull;
    case EBUSY: return kErrBusy;
    case EINVAL: return kErrInvalidParameter;
    case ENAMETOOLONG: return kErrFilenameExcedRange;
    case EISDIR: return kErrAccessDenied;
    // On Linux EOPNOTSUPP has the same value as ENOTSUP, so this label covers both and a second
    // one would not compile.
    case ENOTSUP: return kErrNotSupported;
    case EPIPE: return kErrBrokenPipe;
    case ETIMEDOUT: return kErrTimeout;
    case ECANCELED: return kErrOperationAborted;
    // Also what open gives for a symbolic link under O_NOFOLLOW, not just for a cycle of links.
    case ELOOP: return kErrCantAccessFile;
    // Unlisted values such as EIO end here, so a failure is not mistaken for success, but the
    // original errno can't be recovered from the code.
    default: return kErrInvalidFunction;
    }
}

std::wstring systemMessage(uint32_t code)
{
    // Code 5 gives "Access is denied." with its CR LF; 7 has no entry and gives an empty string.
    auto it = messageTable().find(code);
    return it == messageTable().end() ? std::wstring() : std::wstring(it->second);
}

uint32_t getLastError() { return t_lastError; }
void setLastError(uint32_t code) { t_lastError = code; }

uint32_t setLastErrorFromErrno()
{
    // Must run straight after the failed call, since any cleanup in between may change errno.
    t_lastError = errnoToError(errno);
    return t_lastError;
}

} // namespace ovplatform
