/*
 * Reads and writes a local file behind a "file" URL, starting at a given offset. The device works
 * either on the path of the URL, which open() checks and prepares for the chosen mode, or on an
 * adopted descriptor, which can only be read. After open(), read() and write() move bytes between
 * the file and a cursor, and close() ends the transfer, undoing a write if asked to. m_fileOpen
 * and m_writing carry the state between these calls, while size and time can be asked for without
 * opening.
 */
#include "OvFileURLDevice.h"

#include <cerrno>
#include <cstring>

#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_unistd.h>

#include "OvBufCursor.h"
#include "OvFileOp.h"
#include "OvFileStat.h"
#include "OvLog.h"
#include "OvStorageException.h"

OvLogger* OvFileURLDevice::s_plog = ovGetLogger(L"datastore.url.device.file");

namespace {

// Open failures are logged where they are thrown, on the handle's category.
OvLogger* s_fileDeviceThrowLog = ovGetLogger(L"datastore.url.handle");

// Initialising this constant is what hands create() to the scheme registry; the mention in
// create() keeps it from counting as unused.
const bool s_fileSchemeRegistered = OvURLDevice::registerScheme(L"file", &OvFileURLDevice::create);

// Does not return, so the checks in open() need no else branch. Code 3 is used when the stat
// before a read fails, 2 for the other failures.
[[noreturn]] void failFileDevice(int code, const OvString& message)
{
    OV_THROW_L(s_fileDeviceThrowLog, OvStorageException(message, code));
}

} // namespace

std::unique_ptr<OvURLDevice> OvFileURLDevice::create(const OvURL& url, int64_t offset, int64_t)
{
    (void)s_fileSchemeRegistered;
    return std::make_unique<OvFileURLDevice>(url, offset);
}

OvFileURLDevice::OvFileURLDevice(const OvURL& url, int64_t offset)
    : OvURLDevice(url), m_path(url.getPath()), m_offset(offset)
{
}

// The device takes over the descriptor and closes it in the destructor. The path then serves only
// for messages.
OvFileURLDevice::OvFileURLDevice(const OvURL& url, int descriptor, int64_t offset)
    : OvURLDevice(url), m_path(url.getPath()), m_offset(offset), m_adopted(descriptor)
{
}

OvFileURLDevice::~OvFileURLDevice()
{
    // Detaches m_file from an adopted descriptor first, so that the descriptor is closed once,
    // below. Data from an unfinished write stays in the file; only close(true) takes it back.
    closeFile();
    if (m_adopted >= 0)
        ACE_OS::close(m_adopted);
}

void OvFileURLDevice::closeFile()
{
    if (!m_fileOpen)
        return;
    // The adopted descriptor outlives a close: a later open reads it again.
    if (m_adopted >= 0)
        m_file.set_handle(ACE_INVALID_HANDLE);
    else
        m_file.close();
    m_fileOpen = false;
}

bool OvFileURLDevice::open(bool readOnly)
{
    if (m_adopted >= 0) {
        if (!readOnly)
            failFileDevice(2, L"file \"" + m_path + L"\" was opened for reading only");
        closeFile();
        // The descriptor keeps its position between opens, so each open moves it back to the
        // starting offset.
        if (ACE_OS::lseek(m_adopted, static_cast<ACE_OFF_T>(m_offset), SEEK_SET) == -1)
            failFileDevice(2, L"Couldn't seek \"" + m_path + L"\" to offset " + std::to_wstring(m_offset));
        m_file.set_handle(m_adopted);
        m_fileOpen = true;
        m_writing = false;
        return true;
    }
    OvFileStat status;
    const int statError = OvFileStat::stat(status, m_path);
    int flags = OvFileOp::kOpenReadOnly;
    if (!readOnly) {
        const size_t separator = m_path.find_last_of(L"/\\");
        // Wants a separator with a name after it: "dir/a.dat" passes, "a.dat" and "dir/" do not.
        // The part before the separator is the directory created below.
        if (separator == OvString::npos || separator + 1 == m_path.size())
            failFileDevice(2, L"path \"" + m_path + L"\" not absolute");
        if (statError != 0) {
            // Continuing at an offset needs the bytes before it; a file that
            // is not there would end up holding only the tail.
            if (m_offset != 0)
                failFileDevice(2, L"trying to write to offset " + std::to_wstring(m_offset) + L" but file \"" + m_path +
                                      L"\" does not exist");
            const int error = OvFileOp::mkdir(m_path.substr(0, separator), true);
            if (error != 0 && error != 17)
                failFileDevice(2, L"failed mkdir parent of \"" + m_path + L"\" with error " + std::to_wstring(error));
        } else if (m_offset != 0) {
            // An append lands at the end of the file, so the end must be exactly the offset:
            // offset 100 is refused for a file of 120 bytes as well as for one of 80.
            if (status.getSize() != m_offset)
                failFileDevice(2, L"trying to write to offset " + std::to_wstring(m_offset) + L" but file size is " +
                                      std::to_wstring(status.getSize()));
        } else {
            // The open below does not ask for truncation, so a longer old file left in place could
            // keep its tail behind the new data.
            const int error = OvFileOp::unlink(m_path);
            if (error != 0 && error != 2)
                failFileDevice(2, L"failed unlink \"" + m_path + L"\" with error " + std::to_wstring(error));
        }
        flags = OvFileOp::kOpenReadWrite | OvFileOp::kOpenCreate;
        if (m_offset != 0) {
            // The size is looked up again just before the append. A result of -1 means the lookup
            // failed, and the open is then left to decide.
            const int64_t size = getSize();
            if (size != -1 && size != m_offset)
                failFileDevice(2, L"Can't append to file at offset " + std::to_wstring(m_offset) +
                                      L" when file is of size " + std::to_wstring(size));
            OV_LOG(s_plog, 6, L"Appending to file " << m_path << L" at offset " << m_offset);
            flags |= OvFileOp::kOpenAppend;
        }
    } else if (statError != 0) {
        failFileDevice(3, L"failed stat \"" + m_path + L"\" with error " + std::to_wstring(statError));
    }
    closeFile();
    errno = 0;
    const int error = OvFileOp::open(m_path, m_file, flags);
    if (error != 0) {
        // Saved before the message is built, since library calls on the way may change errno.
        const int lastErrno = errno;
        OvString text = ovFromOsString(std::strerror(lastErrno));
        failFileDevice(2, L"Could not open file " + m_path + L": error " + std::to_wstring(error) + L":  " + text);
    }
    m_fileOpen = true;
    m_writing = !readOnly;
    if (readOnly && m_offset > 0) {
        // The file has just been opened at its start, so relative steps add up to the offset. With
        // a kSeekStep of 100, offset 250 is reached by 100, 100 and 50.
        for (int64_t left = m_offset; left > 0;) {
            const int64_t step = left < kSeekStep ? left : kSeekStep;
            if (m_file.seek(static_cast<ACE_OFF_T>(step), SEEK_CUR) == -1)
                OV_LOG(s_plog, 6, L"Couldn't seek to offset " << m_offset
                                                              << L", but if you are on windows this MAY not be an "
                                                                 L"error. See code comments.");
            left -= step;
        }
    }
    return true;
}

void OvFileURLDevice::close(bool abort)
{
    // Worked out before closeFile(), which clears m_fileOpen. The truncation needs the handle
    // still open, while the unlink waits until it is closed, as Windows may refuse to delete an
    // open file.
    const bool discard = abort && m_writing && m_fileOpen;
    // A write given up on leaves the file as it found it: a new file goes,
    // a continued one loses only what this write appended.
    if (discard && m_offset != 0)
        ACE_OS::ftruncate(m_file.get_handle(), static_cast<ACE_OFF_T>(m_offset));
    closeFile();
    if (discard && m_offset == 0)
        OvFileOp::unlink(m_path);
}

int64_t OvFileURLDevice::read(OvBufCursor& cursor, int64_t size)
{
    // One call fills at most one chunk of the cursor, so fewer than size bytes may arrive; the
    // cursor moves by what was really read.
    const uint32_t room = cursor.getWriteChunk(static_cast<uint32_t>(size));
    const ssize_t n = m_file.recv(cursor.getPosition(), room);
    if (n < 0)
        return -1;
    if (n > 0)
        cursor.commitWrite(static_cast<uint32_t>(n));
    return n;
}

int64_t OvFileURLDevice::write(OvBufCursor& cursor, int64_t size)
{
    const uint32_t available = cursor.getReadChunk(static_cast<uint32_t>(size));
    const ssize_t n = m_file.send(cursor.getPosition(), available);
    if (n < 0)
        return -1;
    // Only the bytes the file accepted are skipped, so after a short write the next call goes on
    // with the rest.
    if (n > 0)
        cursor.skip(static_cast<uint32_t>(n));
    return n;
}

bool OvFileURLDevice::getLastModifiedAndSize(int64_t& size, int64_t& lastModified)
{
    // An adopted descriptor is asked directly, since the path need not lead to the same file. On
    // failure both branches give size -1 and time 0, which getSize() and getLastModified() pass on
    // in place of the lost result.
    if (m_adopted >= 0) {
        ACE_stat status;
        if (ACE_OS::fstat(m_adopted, &status) != 0) {
            size = -1;
            lastModified = 0;
            return false;
        }
        size = static_cast<int64_t>(status.st_size);
        lastModified = static_cast<int64_t>(status.st_mtime);
        return true;
    }
    OvFileStat status;
    if (OvFileStat::stat(status, m_path) != 0) {
        size = -1;
        lastModified = 0;
        return false;
    }
    size = status.getSize();
    lastModified = status.getLastWriteTime();
    return true;
}

// The device still owns the returned descriptor. An adopted one is also reported as -1 until
// open() has been called.
int OvFileURLDevice::getLocalFileDescriptor()
{
    return m_fileOpen ? static_cast<int>(m_file.get_handle()) : -1;
}

int64_t OvFileURLDevice::getSize()
{
    int64_t size = -1;
    int64_t lastModified = 0;
    getLastModifiedAndSize(size, lastModified);
    return size;
}

int64_t OvFileURLDevice::getLastModified()
{
    int64_t size = -1;
    int64_t lastModified = 0;
    getLastModifiedAndSize(size, lastModified);
    return lastModified;
}
