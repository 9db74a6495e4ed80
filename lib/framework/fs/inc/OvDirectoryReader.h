// Lists one directory, entry by entry, with each entry's status taken from the
// listing itself (no per-entry status call). Skips "." and "..". One owner,
// one thread; the handle is closed by close() or the destructor.
#pragma once

#include <cstdint>

#include "OvFileStat.h"
#include "OvPlatformFile.h"
#include "OvString.h"

class OvLogger;

class OvDirectoryReader {
public:
    static constexpr size_t kBufferSize = 8192;

    explicit OvDirectoryReader(const OvString& path);
    ~OvDirectoryReader();
    OvDirectoryReader(const OvDirectoryReader&) = delete;
    OvDirectoryReader& operator=(const OvDirectoryReader&) = delete;

    // Opens (or reopens) the directory and finds its first entry. Returns 0
    // or the error code.
    int open();
    // Moves to the next entry. True when an entry is available or an error
    // was met (error is then non-zero); false at the end of the listing.
    bool next(int& error);

    const OvString& getPath() const { return m_path; }
    // The directory path joined with the entry's name.
    const OvString& getEntryPath();
    const OvString& getEntryName() const { return m_entryName; }
    const OvFileStat& getEntryStat() const { return m_entryStat; }

    void close();

private:
    bool fill(bool restart, int& error);
    int advance();

    static OvLogger* s_plog;

    ovplatform::FileHandle m_handle;
    OvString m_path;
    alignas(8) unsigned char m_buffer[kBufferSize];
    const ovplatform::DirEntryInformation* m_current;
    OvFileStat m_entryStat;
    OvString m_entryName;
    OvString m_entryPath;
    bool m_entryPathBuilt;
    bool m_hasEntry;
    bool m_started;
    bool m_atEnd;
};
