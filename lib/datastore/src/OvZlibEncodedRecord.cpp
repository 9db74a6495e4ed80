/*
 * Wraps a record in another one that holds its packed bytes compressed with zlib, next to their
 * original size. The constructor compresses and decode reverses it, using the stored size to
 * allocate its output buffer. Failures of zlib or of the buffer allocation are thrown as
 * OvZlibError.
 */
#include "OvZlibEncodedRecord.h"

#include <cstdlib>

#include <zlib.h>

#include "OvDataBlock.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvValue.h"

namespace {

OvObjectFactoryT<OvZlibEncodedRecord> s_factory(L"OvZlibEncodedRecord", L"OvEncodedRecord");
OvLogger* s_plog = ovGetLogger(L"datastore.bdb.encoded_record");

[[noreturn]] void throwZlib(int rc)
{
    OV_THROW(OvZlibError(L"zlib returned error #" + std::to_wstring(rc), rc));
}

} // namespace

OvZlibEncodedRecord::OvZlibEncodedRecord() = default;

OvZlibEncodedRecord::OvZlibEncodedRecord(OvRecord& plain)
{
    plain.pack();
    const OvContigBuf* packed = plain.getBuffer();
    const uLong n = packed ? packed->getSize() : 0;
    const Bytef* source = packed ? packed->getData() : nullptr;
    // One output buffer of 1.1 n + 12 bytes: enough for level 1 on any input
    // of record size, and the size readers of older files were written with.
    uLongf m = static_cast<uLongf>(static_cast<double>(n) * 1.1 + 12.0);
    std::unique_ptr<Bytef, decltype(&std::free)> out(static_cast<Bytef*>(std::malloc(m ? m : 1)), &std::free);
    if (!out)
        throwZlib(Z_MEM_ERROR);
    // On entry m is the room in the buffer, on return the bytes really written, which is the
    // length stored below. For n = 1000 the room is 1112.
    const int rc = compress2(out.get(), &m, source, n, 1);
    if (rc != Z_OK)
        throwZlib(rc);
    OvRecord& record = getRecord();
    record.setValueField(kEncData, OvValue(OvBinary(out.get(), static_cast<uint32_t>(m))));
    record.setUIntField(kOrigSize, static_cast<uint32_t>(n));
}

std::unique_ptr<OvDataBlock> OvZlibEncodedRecord::decode()
{
    OvRecord& record = getRecord();
    uint32_t n = 0;
    record.getUIntField(kOrigSize, n);
    OvValue value;
    OvBinary compressed;
    if (record.getValueField(kEncData, value) == OvRecord::kFieldRead)
        value.getBinary(compressed);

    // At least one byte is requested, since malloc(0) may return null and would look like a lack
    // of memory.
    auto* buffer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!buffer)
        throwZlib(Z_MEM_ERROR);
    static const Bytef kNothing = 0;
    uLongf length = n;
    // The stored size is a hard limit: data that expands beyond n bytes makes zlib fail rather
    // than write past the buffer. Data that expands to less succeeds, and length then holds the
    // smaller real size.
    const int rc = uncompress(buffer, &length, compressed.pb ? compressed.pb : &kNothing, compressed.cb);
    if (rc != Z_OK) {
        // Nothing else owns the buffer yet, so it must be released before the throw.
        std::free(buffer);
        throwZlib(rc);
    }
    return std::make_unique<OvDataBlock>(buffer, n, static_cast<uint32_t>(length), true);
}

const OvObjectType& OvZlibEncodedRecord::getZlibEncodedRecordType() { return s_factory.getType(); }
