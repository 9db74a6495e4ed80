// The core's file-system operations: move, copy, make and remove directories,
// delete and open files. Each returns 0 or an error code (an errno value where
// the operation decides, else the platform code of the failed call) and never
// throws; every failure leaves one line on "framework.fileop" naming the paths
// and the error. Stateless; any thread.
#pragma once

#include <ace/config-lite.h>

#include "OvPlatformFile.h"
#include "OvString.h"

ACE_BEGIN_VERSIONED_NAMESPACE_DECL
class ACE_FILE_IO;
ACE_END_VERSIONED_NAMESPACE_DECL

class OvLogger;

class OvFileOp {
public:
    // Open flags in the runtime numbering that callers pass to open().
    enum : int {
        kOpenReadOnly = ovplatform::kOpenReadOnly,
        kOpenWriteOnly = ovplatform::kOpenWriteOnly,
        kOpenReadWrite = ovplatform::kOpenReadWrite,
        // The position is at the end of the file once it is open.
        kOpenAppend = ovplatform::kOpenAppend,
        kOpenCreate = ovplatform::kOpenCreate,
        kOpenTruncate = ovplatform::kOpenTruncate,
        // With kOpenCreate: only a new file.
        kOpenExclusive = ovplatform::kOpenExclusive,
    };

    // Moves a file or directory (between file systems by copy for a file).
    // Without replace an existing destination is left alone and the move
    // fails; with createParent the destination's parent is made first.
    static int move(const OvString& source, const OvString& destination, bool replace, bool createParent);
    // Copies a file's content. Without overwrite an existing destination
    // fails with 17; with it the destination ends up equal to the source.
    static int copy(const OvString& source, const OvString& destination, bool overwrite, bool createParent);
    // 0 when created, 17 when the directory exists (logged nothing), 3 when
    // the parent is missing and recursive is not set.
    static int mkdir(const OvString& path, bool recursive);
    // 2 without a log when the directory is missing. recursive removes the
    // contents first, never following links out of the tree.
    static int rmdir(const OvString& path, bool recursive);
    // Deletes a file, a read-only one included.
    static int unlink(const OvString& path);
    // Opens a file into file with the flags above.
    static int open(const OvString& path, ACE_FILE_IO& file, int flags);

private:
    static OvLogger* s_plog;
};
