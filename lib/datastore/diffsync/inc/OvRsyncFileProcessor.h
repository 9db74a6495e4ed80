// The base of the processors that drive librsync over a file's bytes, with
// the two steps around them: loading a downloaded signature, and streaming a
// whole input through a processor. Every buffer is kChunkSize bytes, so a
// delta costs the same memory whatever the file's size. Used by one task at
// a time.
#pragma once

#include <cstdint>
#include <memory>

#include "OvException.h"
#include "OvFileProcessor.h"
// OvFileProcessingException (librsync or the output failed while a delta
// was generated) is the storage layer's.
#include "OvStorageProvider.h"

struct rs_signature;
class OvURL;
class OvURLHandle;

// The bytes of a signature file are not a signature librsync accepts.
OV_DECLARE_EXCEPTION(OvInvalidRsyncSignature, OvException);

struct OvRsyncSignatureFree {
    void operator()(rs_signature* signature) const;
};
// A loaded, indexed signature; must outlive every generator made from it.
using OvRsyncSignature = std::unique_ptr<rs_signature, OvRsyncSignatureFree>;

class OvRsyncFileProcessor : public OvFileProcessor {
public:
    static constexpr uint32_t kChunkSize = 0x10000;

    // Reads the signature file at url and indexes it into out. Throws
    // OvIoException when the URL cannot be opened or read, and
    // OvInvalidRsyncSignature for anything librsync refuses; out is then
    // empty and librsync's job and partial signature are freed.
    static void loadSignature(const OvURL& url, OvRsyncSignature& out);

    // Reads size bytes of input from its start and hands them to processor in
    // chunks of at most kChunkSize, then calls finish. Every failure is
    // logged with the exception behind it and thrown as OvDatastoreException
    // "input file read failed", "input processing failed" or "finalization
    // failed"; finish is not called after a failed read or process.
    static void processFull(OvFileProcessor& processor, OvURLHandle& input, int64_t size);
};
