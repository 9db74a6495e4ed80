/*
 * Reads a directory in buffers of packed entries and hands them out one at a time. open already
 * fetches the first entry, so the first next only releases it; later calls go through advance,
 * which copies an entry out of the buffer and calls fill once the buffer is used up. m_current
 * points to the next entry to copy and is null when none is left.
 */
#include "OvDirectoryReader.h"

#include <cerrno>
#include <cstring>

#include "OvException.h"
#include "OvFsLastError.h"
#include "OvLog.h"
#include "OvPathUtil.h"
#include "OvPlatformError.h"

OvLogger* OvDirectoryReader::s_plog = ovGetLogger(L"framework.stat");

// Starts in the end state, so next returns false before open and also after an open that failed.
OvDirectoryReader::OvDirectoryReader(const OvString& path)
    : m_handle(nullptr),
      m_path(path),
      m_current(nullptr),
      m_entryPathBuilt(false),
      m_hasEntry(false),
      m_started(false),
      m_atEnd(true)
{
}

OvDirectoryReader::~OvDirectoryReader()
{
    close();
}

int OvDirectoryReader::open()
{
    close();
    m_started = false;
    m_atEnd = true;
    m_hasEntry = false;
    m_entryPathBuilt = false;
    m_current = nullptr;

    OvString scratch;
    const OvString& longPath = toLongPath(m_path, scratch);
    errno = 0;
    m_handle = ovplatform::openDirectoryForListing(ovToOsString(longPath));
    if (!m_handle)
        return ovFsLastErrorCode();
    int error = 0;
    if (!fill(true, error))
        return error;
    error = advance();
    m_atEnd = !m_hasEntry;
    return error;
}

bool OvDirectoryReader::fill(bool restart, int& error)
{
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_current = nullptr;
    errno = 0;
    if (!ovplatform::getDirectoryEntries(m_handle, restart, m_buffer, sizeof(m_buffer))) {
        uint32_t code = ovplatform::getLastError();
        // Running out of entries is the normal end, not an error: the result is true with
        // m_current left null.
        if (code == ovplatform::kErrNoMoreFiles)
            return true;
        OV_LOG(s_plog, 5, L"GetFileInformationByHandleEx (buffer size: " << kBufferSize << L") failed with error "
                                                                         << code << L": " << formatErrorMessage(code));
        error = ovFsLastErrorCode();
        return false;
    }
    // The buffer was zeroed before the call, so a name length of 0 means that no entry was stored,
    // and the listing counts as ended.
    auto* first = reinterpret_cast<const ovplatform::DirEntryInformation*>(m_buffer);
    if (first->fileNameLength != 0)
        m_current = first;
    return true;
}

int OvDirectoryReader::advance()
{
    m_hasEntry = false;
    while (m_current) {
        // Name and status are copied before moving on, because fill overwrites the buffer that
        // m_current points into. The length is passed explicitly, so the name needs no terminating
        // zero.
        m_entryName = ovFromOsString(std::string(ovplatform::dirEntryName(m_current), m_current->fileNameLength));
        m_entryStat.setDirEntry(*m_current);
        // The offset counts from the current entry, not from the start of the buffer; 0 marks the
        // buffer's last entry.
        if (m_current->nextEntryOffset != 0) {
            m_current = reinterpret_cast<const ovplatform::DirEntryInformation*>(
                reinterpret_cast<const unsigned char*>(m_current) + m_current->nextEntryOffset);
        } else {
            int error = 0;
            if (!fill(false, error)) {
                m_entryName.clear();
                m_entryStat = OvFileStat();
                return error;
            }
        }
        if (m_entryName != L"." && m_entryName != L"..") {
            m_hasEntry = true;
            return 0;
        }
    }
    return 0;
}

bool OvDirectoryReader::next(int& error)
{
    error = 0;
    if (!m_started) {
        m_started = true;
        return !m_atEnd;
    }
    if (m_atEnd)
        return false;
    m_entryPathBuilt = false;
    m_entryPath.clear();
    error = advance();
    // An error is delivered once, as true with a code; m_atEnd then makes the following call
    // return false with error 0.
    if (error != 0) {
        m_atEnd = true;
        return true;
    }
    m_atEnd = !m_hasEntry;
    return m_hasEntry;
}

const OvString& OvDirectoryReader::getEntryPath()
{
    if (!m_entryPathBuilt) {
        joinPath(m_path, m_entryName, m_entryPath);
        m_entryPathBuilt = true;
    }
    return m_entryPath;
}

void OvDirectoryReader::close()
{
    if (!m_handle)
        return;
    if (!ovplatform::closeHandle(m_handle)) {
        uint32_t code = ovplatform::getLastError();
        OV_LOG(s_plog, 5, L"failed CloseHandle \"" << m_path << L"\" with error " << code << L": "
                                                   << formatErrorMessage(code));
    }
    m_handle = nullptr;
    m_current = nullptr;
}
