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

OvObjectFactoryT<OvZlibEncodedRecord> s_zlibEncodedRecordFactory(L"OvZlibEncodedRecord", L"OvEncodedRecord");
OvLogger* s_plog = ovGetLogger(L"datastore.bdb.encoded_record");

[[noreturn]] void throwZlib(int rc)
{
    OV_THROW(OvZlibError(L"zlib returned error #" + std::to_wstring(rc), rc));
}

// One deflate and one inflate state per thread, reset for every record. The
// stream and the results are exactly those of compress2 (level 1) and
// uncompress; what is saved is setting up the states, whose few hundred
// kilobytes the allocator maps fresh from the system on every call and which
// otherwise cost more than compressing a record.
struct Deflater {
    z_stream stream{};
    int init;
    Deflater() : init(deflateInit(&stream, 1)) {}
    ~Deflater()
    {
        if (init == Z_OK)
            deflateEnd(&stream);
    }
};

struct Inflater {
    z_stream stream{};
    int init;
    Inflater() : init(inflateInit(&stream)) {}
    ~Inflater()
    {
        if (init == Z_OK)
            inflateEnd(&stream);
    }
};

// compress2 (dest, destLen, source, sourceLen, 1).
int compressLevel1(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen)
{
    thread_local Deflater d;
    if (d.init != Z_OK)
        return d.init;
    z_stream& s = d.stream;
    int rc = deflateReset(&s);
    if (rc != Z_OK)
        return rc;
    static const Bytef kNothing = 0;
    s.next_in = const_cast<Bytef*>(source ? source : &kNothing);
    s.avail_in = static_cast<uInt>(sourceLen);
    s.next_out = dest;
    s.avail_out = static_cast<uInt>(*destLen);
    rc = deflate(&s, Z_FINISH);
    *destLen = s.total_out;
    // An output buffer too small leaves the stream unfinished: compress2's
    // answer to that is Z_BUF_ERROR.
    return rc == Z_STREAM_END ? Z_OK : rc == Z_OK ? Z_BUF_ERROR : rc;
}

// uncompress (dest, destLen, source, sourceLen).
int uncompressOnce(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen)
{
    thread_local Inflater i;
    if (i.init != Z_OK)
        return i.init;
    z_stream& s = i.stream;
    int rc = inflateReset(&s);
    if (rc != Z_OK)
        return rc;
    s.next_in = const_cast<Bytef*>(source);
    s.avail_in = static_cast<uInt>(sourceLen);
    // With no room at all, uncompress still inflates into one byte of its
    // own, so that input that is missing or damaged reads as damaged
    // (Z_DATA_ERROR) rather than as a buffer too small for it.
    Bytef spare;
    const bool noRoom = *destLen == 0;
    s.next_out = noRoom ? &spare : dest;
    s.avail_out = noRoom ? 1 : static_cast<uInt>(*destLen);
    rc = inflate(&s, Z_FINISH);
    *destLen = noRoom ? 0 : s.total_out;
    if (rc == Z_STREAM_END)
        return Z_OK;
    if (rc == Z_NEED_DICT)
        return Z_DATA_ERROR;
    // Unfinished: with room left the input was cut short (damaged), with the
    // output full the recorded size was too small; as uncompress reports it.
    if (rc == Z_OK || rc == Z_BUF_ERROR)
        return s.avail_out > 0 ? Z_DATA_ERROR : Z_BUF_ERROR;
    return rc;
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
    const int rc = compressLevel1(out.get(), &m, source, n);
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

    auto* buffer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!buffer)
        throwZlib(Z_MEM_ERROR);
    static const Bytef kNothing = 0;
    uLongf length = n;
    const int rc = uncompressOnce(buffer, &length, compressed.pb ? compressed.pb : &kNothing, compressed.cb);
    if (rc != Z_OK) {
        std::free(buffer);
        throwZlib(rc);
    }
    return std::make_unique<OvDataBlock>(buffer, n, static_cast<uint32_t>(length), true);
}

const OvObjectType& OvZlibEncodedRecord::getZlibEncodedRecordType() { return s_zlibEncodedRecordFactory.getType(); }
