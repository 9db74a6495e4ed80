// Streams a new file's bytes through a librsync delta job against a loaded
// signature and writes the delta to an output URL handle. One delta per
// generator: construct, process the input in order, finish once. Destroyed
// unfinished, it leaves an incomplete delta that the caller must not commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "OvRsyncFileProcessor.h"

struct rs_job;
class OvRsyncChunk;
class OvURLHandle;

class OvRsyncDeltaGenerator : public OvRsyncFileProcessor {
public:
    // output is not owned and must outlive the generator; it is opened for
    // writing here (OvIoException "Failed to open handle for URL <url>").
    // signature must stay alive until the generator is destroyed.
    OvRsyncDeltaGenerator(OvURLHandle& output, rs_signature& signature);
    ~OvRsyncDeltaGenerator() override;
    OvRsyncDeltaGenerator(const OvRsyncDeltaGenerator&) = delete;
    OvRsyncDeltaGenerator& operator=(const OvRsyncDeltaGenerator&) = delete;

    // Feeds the bytes to the job and writes all delta it produces; false,
    // doing nothing, for no bytes. Throws OvFileProcessingException when a
    // write fails or librsync refuses.
    bool process(const uint8_t* bytes, size_t length) override;
    // Ends the input, writes the rest of the delta, closes the output and
    // frees the job; throws OvFileProcessingException as process does.
    void finish() override;

private:
    // Runs the job over the current input until it has consumed it (or, at
    // the end of input, until it is done), writing each output buffer.
    int drive(const uint8_t* bytes, size_t length, bool endOfInput);
    void freeJob();

    OvURLHandle& m_output;
    rs_job* m_job;
    std::unique_ptr<OvRsyncChunk> m_chunk; // the output buffer, reused for every step
};
