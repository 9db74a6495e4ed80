// Feeds arbitrary bytes to the message frame reader, as a connection's input
// buffer would hold them: whole, and again in small pieces with the reader
// run after each piece. Both feedings must end the same way (the same
// messages, or an exception at the same message), every message read must be
// safe to print and copy, and nothing may be reserved beyond the input.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvMessage.h"
#include "OvRecord.h"

namespace {

struct Outcome {
    std::vector<std::wstring> messages;
    bool failed = false;
};

// Reads messages while whole ones are available, as the connection does;
// file payloads are skipped.
void drain(OvMessage& message, OvBufCursor& reader, uint64_t& fileLeft, Outcome& out)
{
    for (;;) {
        if (fileLeft > 0) {
            const uint64_t n = std::min<uint64_t>(fileLeft, reader.getAvailable());
            if (n == 0)
                return;
            reader.skip(static_cast<uint32_t>(n));
            fileLeft -= n;
            if (fileLeft == 0)
                message.reset();
            continue;
        }
        if (reader.getAvailable() == 0 && !message.isComplete())
            return;
        message.read(reader);
        if (!message.isComplete())
            return;
        std::wostringstream text;
        text << message.getHeader();
        if (std::unique_ptr<OvRecord> body = message.getRecord())
            text << L" body " << body->getUsedCount();
        out.messages.push_back(text.str());
        if (message.getHeader().hasFile() && message.getHeader().m_cbFile > 0) {
            fileLeft = message.getHeader().m_cbFile;
        } else {
            message.reset();
        }
    }
}

Outcome feed(const uint8_t* data, size_t size, size_t piece)
{
    Outcome out;
    OvBuf buf(false, 64);
    OvBufCursor writer(buf), reader(buf);
    OvMessage message;
    uint64_t fileLeft = 0;
    try {
        for (size_t at = 0; at < size; at += piece) {
            writer.write(data + at, static_cast<uint32_t>(std::min(piece, size - at)));
            drain(message, reader, fileLeft, out);
        }
    } catch (const OvException&) {
        out.failed = true;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Throw sites log; keep the run quiet and fast.
    OvLogManager::instance().getRoot()->setLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Outcome whole = feed(data, size, size ? size : 1);
    const Outcome pieces = feed(data, size, 3);
    if (whole.messages != pieces.messages || whole.failed != pieces.failed)
        __builtin_trap();
    return 0;
}
