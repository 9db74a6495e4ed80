#include "OvTestFileStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OvBufCursor.h"
#include "OvURLHandle.h"

namespace {

class FileHandle : public OvURLHandle {
public:
    FileHandle(int fd, uint64_t offset) : m_fd(fd), m_offset(offset) {}
    ~FileHandle() override { ::close(m_fd); }

    int64_t read(OvBufCursor& cursor, uint64_t maxBytes) override
    {
        const uint32_t room = cursor.getWriteChunk(static_cast<uint32_t>(std::min<uint64_t>(maxBytes, UINT32_MAX)));
        const ssize_t n = ::pread(m_fd, cursor.getPosition(), room, static_cast<off_t>(m_offset));
        if (n < 0)
            return -1;
        cursor.commitWrite(static_cast<uint32_t>(n));
        m_offset += static_cast<uint64_t>(n);
        return n;
    }

    int64_t peekSize() override
    {
        struct stat st;
        return ::fstat(m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

private:
    int m_fd;
    uint64_t m_offset;
};

} // namespace

OvTestFileStorage::OvTestFileStorage() : m_previous(OvStorageAccess::install(this)) {}

OvTestFileStorage::~OvTestFileStorage()
{
    OvStorageAccess::install(m_previous);
}

void OvTestFileStorage::add(const OvString& key, const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_files[key] = path;
}

int32_t OvTestFileStorage::size(const OvString& key, int64_t& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_files.find(key);
    if (it == m_files.end())
        return 1;
    struct stat st;
    if (::stat(it->second.c_str(), &st) != 0)
        return kStatusNotFound;
    out = st.st_size;
    return kStatusOk;
}

int32_t OvTestFileStorage::createReadTxn(const OvString& key, uint64_t offset, std::unique_ptr<OvURLHandle>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_files.find(key);
    if (it == m_files.end())
        return 1;
    const int fd = ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kStatusNotFound;
    out = std::make_unique<FileHandle>(fd, offset);
    return kStatusOk;
}
