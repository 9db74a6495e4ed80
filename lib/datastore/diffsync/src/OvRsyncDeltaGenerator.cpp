#include "OvRsyncDeltaGenerator.h"

#include <librsync.h>

#include "OvLog.h"
#include "OvRsyncChunk.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_deltaLog = ovGetLogger(L"datastore.rsync_file_processor");
} // namespace

OvRsyncDeltaGenerator::OvRsyncDeltaGenerator(OvURLHandle& output, rs_signature& signature)
    : m_output(output), m_job(nullptr), m_chunk(std::make_unique<OvRsyncChunk>())
{
    bool opened = false;
    try {
        opened = m_output.open(false);
    } catch (const OvException&) {
        // Reported below, as every other refusal to open.
    }
    if (!opened)
        OV_THROW_L(s_deltaLog, OvIoException(L"Failed to open handle for URL " + m_output.getURL().getURL()));
    m_job = rs_delta_begin(&signature);
}

OvRsyncDeltaGenerator::~OvRsyncDeltaGenerator()
{
    freeJob();
    // Unfinished, the delta is incomplete: closed as abandoned. A device that
    // fails that close has nothing more to lose; a destructor must not throw.
    try {
        m_output.close(true);
    } catch (const OvException& e) {
        OV_LOG(s_deltaLog, 5, L"closing the delta output failed: " << e.toString());
    }
}

bool OvRsyncDeltaGenerator::process(const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return false;
    const rs_result result = static_cast<rs_result>(drive(bytes, length, false));
    if (result != RS_DONE && result != RS_BLOCKED)
        OV_THROW_L(s_deltaLog, OvFileProcessingException(utf8ToWide(rs_strerror(result))));
    return true;
}

void OvRsyncDeltaGenerator::finish()
{
    if (!m_job)
        OV_THROW_L(s_deltaLog, OvFileProcessingException(L"delta already finished"));
    rs_result result;
    try {
        result = static_cast<rs_result>(drive(nullptr, 0, true));
    } catch (const OvException&) {
        // The output stays open for the destructor, which closes it as
        // abandoned: what it holds is no delta.
        freeJob();
        throw;
    }
    freeJob();
    m_output.close(result != RS_DONE);
    if (result != RS_DONE)
        OV_THROW_L(s_deltaLog, OvFileProcessingException(utf8ToWide(rs_strerror(result))));
}

int OvRsyncDeltaGenerator::drive(const uint8_t* bytes, size_t length, bool endOfInput)
{
    if (!m_job)
        OV_THROW_L(s_deltaLog, OvFileProcessingException(L"delta already finished"));
    rs_buffers_t buffers{};
    buffers.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
    buffers.avail_in = length;
    buffers.eof_in = endOfInput ? 1 : 0;
    rs_result result;
    for (;;) {
        const size_t inBefore = buffers.avail_in;
        uint8_t* room = m_chunk->room();
        buffers.next_out = reinterpret_cast<char*>(room);
        buffers.avail_out = OvRsyncChunk::kSize;
        result = rs_job_iter(m_job, &buffers);
        const uint32_t produced = static_cast<uint32_t>(OvRsyncChunk::kSize - buffers.avail_out);
        if (produced > 0 && !m_chunk->writeTo(m_output, produced))
            OV_THROW_L(s_deltaLog,
                       OvFileProcessingException(L"Failed to write to handle for URL " + m_output.getURL().getURL()));
        if (result != RS_BLOCKED)
            break;
        // Input ahead of the job: go on while it still takes some. At the end
        // of input, go on while it still has output to give.
        const bool moved = produced > 0 || buffers.avail_in != inBefore;
        if (!moved)
            OV_THROW_L(s_deltaLog, OvFileProcessingException(L"delta job made no progress"));
        if (!endOfInput && buffers.avail_in == 0)
            break;
    }
    return result;
}

void OvRsyncDeltaGenerator::freeJob()
{
    if (m_job) {
        rs_job_free(m_job);
        m_job = nullptr;
    }
}
