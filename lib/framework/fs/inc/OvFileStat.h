// The status of one file or directory as the core reads it: either from the
// object itself (stat) or from the directory listing that found it
// (OvDirectoryReader). A plain value; any thread. Failures are returned as
// platform error codes and logged on "framework.stat", never thrown.
#pragma once

#include <cstdint>
#include <ostream>

#include "OvPlatformFile.h"
#include "OvString.h"

class OvLogger;

class OvFileStat {
public:
    enum Kind { KindNone = 0, KindByHandle = 1, KindDirEntry = 2 };

    OvFileStat();

    // Fills record with the status of path (links followed). Returns 0, or
    // the error code with the record left unchanged when the path cannot be
    // opened (2 when it is missing, 3 when a directory on its way is).
    static int stat(OvFileStat& record, const OvString& path);

    int getKind() const { return m_kind; }
    // Seconds since 1970-01-01 UTC, fraction dropped; 0 when nothing was read.
    int64_t getCreationTime() const;
    int64_t getLastWriteTime() const;
    // -1 when nothing was read.
    int64_t getSize() const;
    int64_t getFileId() const;
    // The attribute bits; kInvalidFileAttributes when nothing was read.
    uint32_t getAttributes() const;
    bool isDirectory() const;

    // Used by the directory reader to store a listed entry's head.
    void setDirEntry(const ovplatform::DirEntryInformation& entry);

private:
    static OvLogger* s_plog;

    int m_kind;
    union {
        ovplatform::FileInformation m_byHandle;
        ovplatform::DirEntryInformation m_dirEntry;
    };
};

// "size: <size>; attr: <attribute text>"
std::wostream& operator<<(std::wostream& os, const OvFileStat& stat);

// Names of the set attribute bits, joined by " | "; empty when none is set.
OvString getFileAttributesText(uint32_t attributes);
// The same for file-system flags of a volume.
OvString getVolumeFlagsText(uint32_t flags);
