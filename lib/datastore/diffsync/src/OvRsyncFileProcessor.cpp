#include "OvRsyncFileProcessor.h"

#include <algorithm>

#include <librsync.h>

#include "OvLog.h"
#include "OvRsyncChunk.h"
#include "OvURL.h"
#include "OvURLHandle.h"

namespace {

OvLogger* s_rsyncLog = ovGetLogger(L"datastore.rsync_file_processor");

// Frees the loading job on every way out of loadSignature.
struct LoadJob {
    rs_job_t* job;
    ~LoadJob() { rs_job_free(job); }
};

// Runs the loading job over one chunk. A job may stop short of the chunk's
// end while still asking for more, so it runs again until the chunk is used
// up; a run that takes nothing more is a refusal, never a spin.
rs_result feedLoadJob(rs_job_t* job, const uint8_t* bytes, size_t length)
{
    rs_buffers_t buffers{};
    buffers.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes));
    buffers.avail_in = length;
    rs_result result;
    do {
        const size_t before = buffers.avail_in;
        result = rs_job_iter(job, &buffers);
        if (result == RS_BLOCKED && buffers.avail_in == before)
            return RS_INPUT_ENDED;
    } while (result == RS_BLOCKED && buffers.avail_in > 0);
    return result;
}

} // namespace

void OvRsyncSignatureFree::operator()(rs_signature* signature) const
{
    rs_free_sumset(signature);
}

void OvRsyncFileProcessor::loadSignature(const OvURL& url, OvRsyncSignature& out)
{
    out.reset();
    std::unique_ptr<OvURLHandle> handle;
    try {
        handle = std::make_unique<OvURLHandle>(url, 0, -1, true);
    } catch (const OvException&) {
        // A scheme without a device: as unreadable as a missing file.
    }
    if (!handle || !handle->open(true))
        OV_THROW_L(s_rsyncLog, OvIoException(L"Failed to open URL: " + url.getURL()));
    rs_signature_t* loaded = nullptr;
    LoadJob job{rs_loadsig_begin(&loaded)};
    // The job allocates the signature as it starts and fills it as it runs;
    // owned from here, so a refused signature is freed with what it holds.
    OvRsyncSignature signature(loaded);
    OvRsyncChunk chunk;
    for (;;) {
        const int64_t n = chunk.readFrom(*handle, OvRsyncChunk::kSize);
        if (n < 0)
            OV_THROW_L(s_rsyncLog, OvIoException(L"Error reading from URL: " + url.getURL()));
        if (n == 0)
            break;
        if (feedLoadJob(job.job, chunk.data(), static_cast<size_t>(n)) != RS_BLOCKED)
            OV_THROW_L(s_rsyncLog, OvInvalidRsyncSignature());
    }
    rs_buffers_t end{};
    end.eof_in = 1;
    if (rs_job_iter(job.job, &end) != RS_DONE || !signature)
        OV_THROW_L(s_rsyncLog, OvInvalidRsyncSignature());
    if (rs_build_hash_table(signature.get()) != RS_DONE)
        OV_THROW_L(s_rsyncLog, OvInvalidRsyncSignature());
    out = std::move(signature);
}

void OvRsyncFileProcessor::processFull(OvFileProcessor& processor, OvURLHandle& input, int64_t size)
{
    OvRsyncChunk chunk;
    for (int64_t offset = 0; offset < size;) {
        const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(size - offset, OvRsyncChunk::kSize));
        int64_t n = 0;
        try {
            n = chunk.readFrom(input, count);
        } catch (const OvException& e) {
            OV_LOG(s_rsyncLog, 5,
                   L"read from input file failed with exception: " << e.getTypeName() << L": " << e.getMessage());
            OV_THROW_L(s_rsyncLog, OvDatastoreException(L"input file read failed"));
        }
        if (n != count) {
            OV_LOG(s_rsyncLog, 5,
                   L"processFull: read from input file returned " << n << L" bytes, expected " << count);
            OV_THROW_L(s_rsyncLog, OvDatastoreException(L"input file read failed"));
        }
        try {
            processor.process(chunk.data(), count);
        } catch (const OvException& e) {
            OV_LOG(s_rsyncLog, 5,
                   L"input processing failed with exception " << e.getTypeName() << L": " << e.getMessage());
            OV_THROW_L(s_rsyncLog, OvDatastoreException(L"input processing failed"));
        }
        offset += count;
    }
    try {
        processor.finish();
    } catch (const OvException& e) {
        OV_LOG(s_rsyncLog, 5,
               L"finalization failed with exception " << e.getTypeName() << L": " << e.getMessage());
        OV_THROW_L(s_rsyncLog, OvDatastoreException(L"finalization failed"));
    }
}
