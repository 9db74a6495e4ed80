// Transform requests: the serving side asks the image transform service for
// its rendering of a stored image and sends that as the file reply. The
// service is read through the HTTP device on the channel's task thread, which
// may wait on it; the reply then streams from memory, so the connection's
// thread never waits on the service.
#include "OvFileChannel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvException.h"
#include "OvFileChanStatus.h"
#include "OvFileChannelConfig.h"
#include "OvFileInfo.h"
#include "OvLog.h"
#include "OvMessage.h"
#include "OvMessageHeader.h"
#include "OvStorageException.h"
#include "OvStorageManager.h"
#include "OvURL.h"
#include "OvURLDevice.h"
#include "OvURLHandle.h"

namespace {

// A rendering is held in memory between its fetch and its reply; one larger
// than this is refused.
constexpr size_t kTransformLimit = 64 * 1024 * 1024;
constexpr uint32_t kTransformReadChunk = 1024 * 1024;

// Bytes fetched beforehand, read from memory.
class OvFetchedBytesDevice : public OvURLDevice {
public:
    OvFetchedBytesDevice(const OvURL& url, std::string bytes) : OvURLDevice(url), m_bytes(std::move(bytes)) {}

    bool open(bool readOnly) override { return readOnly; }
    void close(bool) override {}
    int64_t read(OvBufCursor& cursor, int64_t size) override
    {
        const uint64_t left = m_bytes.size() - m_read;
        const uint64_t wanted = std::min<uint64_t>({left, static_cast<uint64_t>(std::max<int64_t>(size, 0)),
                                                     UINT32_MAX});
        if (wanted == 0)
            return 0;
        const uint32_t room = cursor.getWriteChunk(static_cast<uint32_t>(wanted));
        std::memcpy(cursor.getPosition(), m_bytes.data() + m_read, room);
        cursor.commitWrite(room);
        m_read += room;
        return room;
    }
    int64_t write(OvBufCursor&, int64_t) override { return -1; }
    int64_t getSize() override { return static_cast<int64_t>(m_bytes.size()); }
    int64_t peekSize() override { return getSize(); }
    int64_t getLastModified() override { return 0; }
    bool getLastModifiedAndSize(int64_t& size, int64_t& lastModified) override
    {
        size = getSize();
        lastModified = 0;
        return true;
    }

private:
    std::string m_bytes;
    size_t m_read = 0;
};

// The whole answer at url, read through its device; 0, or the failure's
// storage status. Messages are not passed on: they name the URL.
int fetchTransformed(const OvString& url, std::string& bytes)
{
    try {
        OvURLHandle source(OvURL(url), 0, -1, false);
        source.getDevice().setUserAgent(OvStorageManager::instance().getAgentName());
        if (!source.open(true))
            return 1;
        OvBuf buffer(false, kTransformReadChunk);
        OvBufCursor writer(buffer);
        OvBufCursor reader(buffer);
        for (;;) {
            const int64_t n = source.read(writer, kTransformReadChunk);
            if (n < 0)
                return 2;
            if (n == 0)
                break;
            if (static_cast<uint64_t>(n) > kTransformLimit - bytes.size())
                return 1;
            const size_t at = bytes.size();
            bytes.resize(at + static_cast<size_t>(n));
            reader.readExact(&bytes[at], static_cast<uint32_t>(n));
        }
        source.close(false);
        return 0;
    } catch (const OvStorageException& e) {
        return e.getCode() == 0 ? 1 : e.getCode();
    } catch (const OvException&) {
        return 1;
    }
}

} // namespace

void OvFileChannel::serveTransform(const OvFileInfo& info, const OvString& query, const OvMessageHeader& header)
{
    const OvString prefix = logPrefix();
    const OvString baseUrl = OvFileChannelConfig::instance().getBaseUrl();
    if (baseUrl.empty()) {
        OV_LOG(s_plog, 5, prefix << L"Trezz request refused: no transform service configured");
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
        return;
    }
    std::string bytes;
    const int status = fetchTransformed(assembleTRZUrl(baseUrl, info.getStorageKey(), query), bytes);
    if (status != 0) {
        OV_LOG(s_plog, 5, prefix << L"Trezz request failed: the transform service's answer could not be read, status "
                                 << status);
        sendGetFileError(L"system error", OvFileChanStatus::STATUS_TEMPORARY_ERROR, header);
        return;
    }
    const uint64_t size = bytes.size();
    OV_LOG(s_plog, 6, prefix << L"Sending transformed file to client (" << size << L" bytes)");
    const OvURL label(baseUrl);
    auto source = std::make_unique<OvURLHandle>(label, std::make_unique<OvFetchedBytesDevice>(label, std::move(bytes)),
                                                false);
    const OvFileChanStatus ok(OvFileChanStatus::STATUS_OK, OvString());
    sendMessage(makeFileMessage(ok, std::move(source), size, L"transform", header.m_msgID), nullptr, true);
}
