/*
 * Appends log lines to a file while counting their text, and moves the file aside when the count
 * has reached the threshold. append checks before it writes, so the line that crosses the limit
 * still goes to the old file and the next one starts the rotation. rotate moves the file while it
 * is open; close and open then put a new file behind the same stream.
 */
#include "OvFileAppender.h"

#include <cerrno>

#include <ace/FILE_IO.h>
#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_unistd.h>

#include "OvFileOp.h"
#include "OvPlatformError.h"

namespace {

// The errno a failed rotation leaves behind, from the platform code of the move.
int rotationErrno(int code)
{
    switch (code) {
    case ovplatform::kErrPathNotFound: return ENOENT;
    case ovplatform::kErrNotEnoughMemory: return ENOMEM;
    case ovplatform::kErrSharingViolation: return EACCES;
    case ovplatform::kErrFileExists: return EEXIST;
    default: return code;
    }
}

bool fileExists(const OvString& path)
{
    ACE_stat st;
    return ACE_OS::stat(ovToOsString(path).c_str(), &st) == 0;
}

} // namespace

OvFileAppender::OvFileAppender(const OvString& fileName, int64_t maxSize)
    : OvStreamAppender(&m_fileStream),
      m_fileName(fileName),
      m_handle(ACE_INVALID_HANDLE),
      m_fileStream(&m_handle),
      m_threshold(maxSize),
      m_maxSize(maxSize)
{
    open();
}

OvFileAppender::~OvFileAppender()
{
    // Must come before close, since the stream writes through the handle that close invalidates.
    m_fileStream.flush();
    close();
}

void OvFileAppender::open()
{
    ACE_FILE_IO file;
    const int flags = OvFileOp::kOpenWriteOnly | OvFileOp::kOpenAppend | OvFileOp::kOpenCreate;
    if (OvFileOp::open(m_fileName, file, flags) != 0) {
        m_handle = ACE_INVALID_HANDLE;
        m_size = 0;
        return;
    }
    // The ACE wrapper does not close its handle when destroyed, so the handle outlives the local
    // object and belongs to the appender until close.
    m_handle = file.get_handle();
    const ACE_OFF_T end = ACE_OS::lseek(m_handle, 0, SEEK_END);
    m_size = end < 0 ? 0 : static_cast<int64_t>(end);
}

void OvFileAppender::close()
{
    if (m_handle != ACE_INVALID_HANDLE)
        ACE_OS::close(m_handle);
    m_handle = ACE_INVALID_HANDLE;
}

void OvFileAppender::write(const OvString& text, bool counted)
{
    m_fileStream << text;
    if (counted)
        m_size += static_cast<int64_t>(text.size());
    m_fileStream.flush();
}

void OvFileAppender::append(const OvString& line)
{
    if (!m_rotating && m_threshold > 0 && m_size >= m_threshold)
        rotate();
    write(line, true);
}

void OvFileAppender::rotate()
{
    m_rotating = true;
    write(L"[Rotating log]", true);
    const OvString previous = m_fileName + L".1";
    if (fileExists(previous))
        OvFileOp::unlink(previous); // a failure shows in the move below
    const int rc = OvFileOp::move(m_fileName, previous, true, false);
    if (rc == 0) {
        // Takes back what failed attempts added: with the default size, a failure at 10485760
        // raises the threshold to 20971520, and the next success returns it to 10485760.
        m_threshold = m_maxSize;
        close();
        open();
        write(L"[Log rotated]", false);
    } else {
        errno = rotationErrno(rc);
        // Try again after another maxSize of text rather than on every line.
        m_threshold += m_maxSize;
        write(L"[Log rotate failed]", false);
    }
    m_rotating = false;
}

void OvFileAppender::flush()
{
    if (m_handle != ACE_INVALID_HANDLE)
        ACE_OS::fsync(m_handle);
}
