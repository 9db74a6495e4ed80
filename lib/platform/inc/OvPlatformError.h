// System error codes as the core reports them. The core speaks the numeric
// error codes of the desktop platform it was designed for (2 file not found,
// 3 path not found, 5 access denied, 145 directory not empty, ...); on Linux
// this layer maps errno onto them and supplies their English texts.
#pragma once

#include <cstdint>
#include <string>

namespace ovplatform {

enum : uint32_t {
    kErrSuccess = 0,
    kErrInvalidFunction = 1,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpenFiles = 4,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrNotEnoughMemory = 8,
    kErrInvalidData = 13,
    kErrOutOfMemory = 14,
    kErrInvalidDrive = 15,
    kErrCurrentDirectory = 16,
    kErrNotSameDevice = 17,
    kErrNoMoreFiles = 18,
    kErrWriteProtect = 19,
    kErrNotReady = 21,
    kErrSharingViolation = 32,
    kErrLockViolation = 33,
    kErrHandleEof = 38,
    kErrHandleDiskFull = 39,
    kErrNotSupported = 50,
    kErrFileExists = 80,
    kErrCannotMake = 82,
    kErrInvalidParameter = 87,
    kErrBrokenPipe = 109,
    kErrDiskFull = 112,
    kErrInsufficientBuffer = 122,
    kErrInvalidName = 123,
    kErrDirNotEmpty = 145,
    kErrBusy = 170,
    kErrAlreadyExists = 183,
    kErrFilenameExcedRange = 206,
    kErrNoMoreItems = 259,
    kErrDirectory = 267,
    kErrOperationAborted = 995,
    kErrIoPending = 997,
    kErrNoToken = 1008,
    kErrNotFound = 1168,
    kErrCantAccessFile = 1920,
    kErrTimeout = 1460,
};

// The platform code for an errno value (0 -> 0). Unmapped errno values map to
// kErrInvalidFunction so a failure is never reported as success.
uint32_t errnoToError(int err);

// The system's English message for a code, exactly as the system table holds
// it (normally ending in CR LF), or an empty string when it has none.
std::wstring systemMessage(uint32_t code);

// The calling thread's last platform error; each thread has its own.
uint32_t getLastError();
void setLastError(uint32_t code);
// Sets the thread's last error from errno and returns it.
uint32_t setLastErrorFromErrno();

} // namespace ovplatform
