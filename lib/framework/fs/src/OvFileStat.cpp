/*
 * Holds the size, times, attributes and file id of one file or directory in a record that is
 * filled in one of two ways: stat() opens the path and queries the handle, while setDirEntry()
 * copies an entry the caller already has. Both set m_kind to the source that is now valid, and the
 * getters pick their field by it, with fixed fallback values for an empty record. The text
 * functions at the end turn attribute and volume bits into names.
 */
#include "OvFileStat.h"

#include <cerrno>
#include <cstring>

#include "OvException.h"
#include "OvFsLastError.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"

OvLogger* OvFileStat::s_plog = ovGetLogger(L"framework.stat");

namespace {

// Both terms are cut to whole seconds before the subtraction, so 25000000 ticks past the Unix
// epoch give 2. A file time of 0 comes out as a large negative number, not as 0.
int64_t toUnixSeconds(int64_t fileTime)
{
    return fileTime / 10000000LL - ovplatform::kFileTimeUnixEpoch / 10000000LL;
}

// errno when the C layer set it, else the platform's own code.
struct FlagName {
    uint32_t bit;
    const wchar_t* name;
};

// Names come out in table order and bits without a row are dropped: with the attribute table
// below, 0x21 gives "READONLY | ARCHIVE".
template <size_t N>
OvString flagsText(uint32_t value, const FlagName (&names)[N])
{
    OvString out;
    for (const FlagName& f : names) {
        if (value & f.bit) {
            out += f.name;
            out += L" | ";
        }
    }
    // Cuts the three characters of the last separator. When no bit matched, size() - 3 would wrap
    // round to a huge length, hence the test.
    if (!out.empty())
        out.resize(out.size() - 3);
    return out;
}

} // namespace

OvFileStat::OvFileStat() : m_kind(KindNone)
{
    std::memset(&m_dirEntry, 0, sizeof(m_dirEntry));
}

// Returns 0 or an error code. When the open fails, record keeps what it held before, so a caller
// that reuses one must check the result first.
int OvFileStat::stat(OvFileStat& record, const OvString& path)
{
    OvString scratch;
    const OvString& longPath = toLongPath(path, scratch);
    // ovFsLastErrorCode() prefers a nonzero errno, so a value left by an earlier call would hide
    // the error of this one.
    errno = 0;

    // The handle is opened for status only, so a file that others have open
    // (or a directory) can always be examined.
    ovplatform::FileHandle handle = ovplatform::openForStatus(ovToOsString(longPath));
    if (!handle) {
        uint32_t code = ovplatform::getLastError();
        OV_LOG_NOPOS(s_plog, 8, L"failed CreateFile \"" << longPath << L"\" with error " << code << L": "
                                                        << formatErrorMessage(code));
        return ovFsLastErrorCode();
    }

    ovplatform::FileInformation info;
    bool read = ovplatform::getFileInformationByHandle(handle, info);
    // A failed query is remembered here instead of returned at once, so that both outcomes go on
    // to close the handle.
    int error = 0;
    if (read) {
        record.m_kind = KindByHandle;
        std::memset(&record.m_dirEntry, 0, sizeof(record.m_dirEntry));
        record.m_byHandle = info;
    } else {
        uint32_t code = ovplatform::getLastError();
        OV_LOG_NOPOS(s_plog, 8, L"failed GetFileInformationByHandle \"" << longPath << L"\" with error " << code
                                                                         << L": " << formatErrorMessage(code));
        std::memset(&record.m_dirEntry, 0, sizeof(record.m_dirEntry));
        error = ovFsLastErrorCode();
    }

    // A failed close is only logged; the query alone decides the return value.
    if (!ovplatform::closeHandle(handle)) {
        uint32_t code = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"failed CloseHandle \"" << longPath << L"\" with error " << code << L": "
                                                   << formatErrorMessage(code));
    }
    return error;
}

int64_t OvFileStat::getCreationTime() const
{
    switch (m_kind) {
    case KindByHandle: return toUnixSeconds(m_byHandle.creationTime);
    case KindDirEntry: return toUnixSeconds(m_dirEntry.creationTime);
    default: return 0;
    }
}

int64_t OvFileStat::getLastWriteTime() const
{
    switch (m_kind) {
    case KindByHandle: return toUnixSeconds(m_byHandle.lastWriteTime);
    case KindDirEntry: return toUnixSeconds(m_dirEntry.lastWriteTime);
    default: return 0;
    }
}

int64_t OvFileStat::getSize() const
{
    switch (m_kind) {
    case KindByHandle:
        // The high half is widened before the shift, because 32 bits cannot be shifted by 32. High
        // 1 and low 5 give 4294967301.
        return static_cast<int64_t>((static_cast<uint64_t>(m_byHandle.fileSizeHigh) << 32) | m_byHandle.fileSizeLow);
    case KindDirEntry: return m_dirEntry.endOfFile;
    default: return -1;
    }
}

int64_t OvFileStat::getFileId() const
{
    switch (m_kind) {
    case KindByHandle:
        return static_cast<int64_t>((static_cast<uint64_t>(m_byHandle.fileIndexHigh) << 32) | m_byHandle.fileIndexLow);
    case KindDirEntry: return m_dirEntry.fileId;
    default: return -1;
    }
}

uint32_t OvFileStat::getAttributes() const
{
    switch (m_kind) {
    case KindByHandle: return m_byHandle.attributes;
    case KindDirEntry: return m_dirEntry.fileAttributes;
    default: return ovplatform::kInvalidFileAttributes;
    }
}

bool OvFileStat::isDirectory() const
{
    // The kind is tested first because the fallback attributes of an empty record would have the
    // directory bit set too.
    return m_kind != KindNone && (getAttributes() & ovplatform::kFileAttrDirectory) != 0;
}

void OvFileStat::setDirEntry(const ovplatform::DirEntryInformation& entry)
{
    m_kind = KindDirEntry;
    m_dirEntry = entry;
}

std::wostream& operator<<(std::wostream& os, const OvFileStat& stat)
{
    // An empty record has no attributes to name, not every one of them.
    uint32_t attributes = stat.getKind() == OvFileStat::KindNone ? 0 : stat.getAttributes();
    // An empty record prints as "size: -1; attr: ".
    return os << L"size: " << stat.getSize() << L"; attr: " << getFileAttributesText(attributes);
}

OvString getFileAttributesText(uint32_t attributes)
{
    static const FlagName names[] = {
        {0x1, L"READONLY"},         {0x2, L"HIDDEN"},     {0x4, L"SYSTEM"},
        {0x10, L"DIRECTORY"},       {0x20, L"ARCHIVE"},   {0x40, L"DEVICE"},
        {0x80, L"NORMAL"},          {0x100, L"TEMPORARY"}, {0x200, L"SPARSE_FILE"},
        {0x400, L"REPARSE_POINT"},  {0x800, L"COMPRESSED"}, {0x1000, L"OFFLINE"},
        {0x2000, L"NOT_CONTENT_INDEXED"}, {0x4000, L"ENCRYPTED"},
    };
    return flagsText(attributes, names);
}

OvString getVolumeFlagsText(uint32_t flags)
{
    static const FlagName names[] = {
        {0x1, L"CASE_SENSITIVE_SEARCH"},     {0x2, L"CASE_PRESERVED_NAMES"},
        {0x4, L"UNICODE_ON_DISK"},           {0x8, L"PERSISTENT_ACLS"},
        {0x10, L"FILE_COMPRESSION"},         {0x20, L"VOLUME_QUOTAS"},
        {0x40, L"SUPPORTS_SPARSE_FILES"},    {0x80, L"SUPPORTS_REPARSE_POINTS"},
        {0x100, L"SUPPORTS_REMOTE_STORAGE"}, {0x8000, L"VOLUME_IS_COMPRESSED"},
        {0x10000, L"SUPPORTS_OBJECT_IDS"},   {0x20000, L"SUPPORTS_ENCRYPTION"},
        {0x40000, L"NAMED_STREAMS"},         {0x80000, L"READ_ONLY_VOLUME"},
        {0x100000, L"SEQUENTIAL_WRITE_ONCE"}, {0x200000, L"SUPPORTS_TRANSACTIONS"},
    };
    return flagsText(flags, names);
}
