/*
 * Holds the header that precedes a message body and converts it to and from the wire. A sender
 * fills it with set, which also computes the header length, and then calls write. On the receiving
 * side read can be called again as more bytes arrive: four flags remember which stages are done,
 * so each call resumes where the last one stopped. The header is complete only once m_restRead is
 * true. Malformed input ends in an OvMessageException.
 */
#include "OvMessageHeader.h"

#include <string>

#include "OvBufCursor.h"
#include "OvCompactInt.h"
#include "OvLog.h"
#include "OvMessageException.h"
#include "OvMessageLimits.h"
#include "OvMsgOpt.h"
#include "OvProtocolCore.h"
#include "OvUtf8.h"

OvLogger* OvMessageHeader::s_plog = ovGetLogger(L"framework.message");

namespace {
const wchar_t kTypeUninitialized[] = L"MSG_TYPE_UNINITIALIZED";
const wchar_t kStatusUninitialized[] = L"ERR_DESC_UNINITIALIZED";
} // namespace

OvMessageHeader::OvMessageHeader()
{
    reset();
}

// Besides clearing the fields, this rewinds read to its first stage; without it a reused header
// would skip the finished stages and keep the old values.
void OvMessageHeader::reset()
{
    m_tag = kTag;
    m_version = OvProtocolCore::getVersion();
    m_cbHeader = 0;
    m_cbRecord = 0;
    m_cbFile = 0;
    m_channelID = UINT32_MAX;
    m_msgID = 0;
    m_iSequence = 1;
    m_flags = 0;
    m_strType = kTypeUninitialized;
    m_iStatus = 0;
    m_strStatus = kStatusUninitialized;
    m_iOptCount = 0;
    m_tagRead = m_versionRead = m_sizesRead = m_restRead = false;
}

// The size on the wire: the UTF-8 bytes plus the compact length prefix, whose own size depends on
// the byte count.
uint32_t OvMessageHeader::encodedSize(const OvString& text)
{
    const uint32_t bytes = utf8ByteCount(text);
    return bytes + static_cast<uint32_t>(ovCompactSize(bytes));
}

// The record and file sizes stay as they were, so they have to be set separately.
void OvMessageHeader::set(uint32_t channelId, uint32_t flags, uint32_t msgId, const OvString& type, uint32_t status,
                          const OvString& statusText)
{
    m_channelID = channelId;
    m_flags = flags;
    m_msgID = msgId;
    m_strType = type;
    m_iStatus = status;
    m_strStatus = statusText;
    m_iSequence = 1;
    m_iOptCount = 0;
    // Must agree with what write puts out, as the receiver finds the body by this length:
    // kFixedSize stands for the fields of constant size, and each string adds its bytes and
    // prefix.
    m_cbHeader = static_cast<uint16_t>(kFixedSize + encodedSize(type) + encodedSize(statusText));
}

void OvMessageHeader::write(OvBufCursor& cursor)
{
    // The fixed fields go out as one block: a cursor write per field would
    // cost more than the bytes.
    uint8_t fixed[32];
    // The offsets follow read's stages: the tag at 0, the version at 2, the three sizes at 4 to
    // 17, and at 18 to 31 the 14 bytes that readRest takes as a block.
    ovPutU16(fixed, m_tag);
    fixed[2] = m_version.getMajor();
    fixed[3] = m_version.getMinor();
    ovPutU16(fixed + 4, m_cbHeader);
    ovPutU32(fixed + 6, m_cbRecord);
    ovPutU64(fixed + 10, m_cbFile);
    ovPutU32(fixed + 18, m_channelID);
    ovPutU32(fixed + 22, m_msgID);
    ovPutU16(fixed + 26, m_iSequence);
    ovPutU32(fixed + 28, m_flags);
    cursor.write(fixed, sizeof fixed);
    cursor.writeString(m_strType);
    cursor.writeU32(m_iStatus);
    cursor.writeString(m_strStatus);
    cursor.writeU16(m_iOptCount);
}

// Each stage waits until its bytes are there and consumes nothing before that, so returning with a
// partial header is normal and not an error.
void OvMessageHeader::read(OvBufCursor& cursor)
{
    if (!m_tagRead) {
        if (cursor.getAvailable() < 2)
            return;
        m_tagRead = true;
        m_tag = cursor.readU16();
        if (m_tag != kTag)
            OV_THROW(OvMessageException(L"Message header tag mismatch; received " + std::to_wstring(m_tag) +
                                        L", expected " + std::to_wstring(kTag)));
    }
    if (!m_versionRead) {
        if (cursor.getAvailable() < 2)
            return;
        const uint8_t major = cursor.readU8();
        const uint8_t minor = cursor.readU8();
        m_version = OvVersion(major, minor);
        m_versionRead = true;
        const OvVersion local = OvProtocolCore::getVersion();
        // Only the major number has to match: a local 3.2 accepts a peer at 3.7.
        if (major != local.getMajor())
            OV_THROW(OvMessageException(L"Received message header version " + std::to_wstring(major) + L"." +
                                        std::to_wstring(minor) + L" is incompatible with required version " +
                                        std::to_wstring(local.getMajor()) + L"." +
                                        std::to_wstring(local.getMinor())));
    }
    if (!m_sizesRead) {
        if (cursor.getAvailable() < 14)
            return;
        m_cbHeader = cursor.readU16();
        m_cbRecord = cursor.readU32();
        m_cbFile = cursor.readU64();
        m_sizesRead = true;
        // Checked before any stage waits for or reserves the announced bytes:
        // a length below the fixed part would wrap the rest stage's count and
        // stall or desynchronise the stream.
        if (m_cbHeader < kFixedSize || m_cbHeader > OvMessageLimits::getMaxHeader())
            OV_THROW(OvMessageException(L"Message header length " + std::to_wstring(m_cbHeader) +
                                        L" is outside " + std::to_wstring(kFixedSize) + L".." +
                                        std::to_wstring(OvMessageLimits::getMaxHeader())));
        if (m_cbRecord > OvMessageLimits::getMaxRecord())
            OV_THROW(OvMessageException(L"Message record length " + std::to_wstring(m_cbRecord) +
                                        L" exceeds the limit of " + std::to_wstring(OvMessageLimits::getMaxRecord())));
    }
    if (!m_restRead) {
        // The earlier stages took 2 + 2 + 14 = 18 bytes, which m_cbHeader includes, so only the
        // remainder is awaited.
        if (cursor.getAvailable() < static_cast<uint64_t>(m_cbHeader - kSizesEnd))
            return;
        readRest(cursor);
    }
}

void OvMessageHeader::readRest(OvBufCursor& cursor)
{
    const uint32_t limit = m_cbHeader - kSizesEnd;
    const uint32_t start = cursor.getPassed();
    const auto used = [&]() { return static_cast<uint32_t>(cursor.getPassed() - start); };
    const auto overrun = [&]() {
        OV_THROW(OvMessageException(L"Message header fields overrun the header length " + std::to_wstring(m_cbHeader)));
    };
    uint8_t fixed[14];
    cursor.readExact(fixed, sizeof fixed);
    m_channelID = ovGetU32(fixed);
    m_msgID = ovGetU32(fixed + 4);
    m_iSequence = ovGetU16(fixed + 8);
    m_flags = ovGetU32(fixed + 10);
    cursor.readString(m_strType);
    if (used() > limit)
        overrun();
    m_iStatus = cursor.readU32();
    cursor.readString(m_strStatus);
    // The 2 is the option count read next, which has to fit as well.
    if (used() + 2 > limit)
        overrun();
    m_iOptCount = cursor.readU16();
    OvMsgOpt option;
    for (uint16_t i = 0; i < m_iOptCount; ++i) {
        // The min keeps the subtraction from wrapping. The allowance is taken before the option's
        // string and length are read, so an option can pass its own check and still end too far:
        // with 10 bytes left, a 6-byte string field, the 4-byte length and 10 bytes of data make
        // 20, which the check below catches.
        option.read(cursor, limit - std::min(limit, used()));
        if (used() > limit)
            overrun();
    }
    // A sender may announce more header than the fields it wrote (a later
    // version's additions): the body starts where the header says it does.
    cursor.skip(limit - used());
    m_restRead = true;
}

void OvMessageHeader::printOn(std::wostream& os) const
{
    os << L" [otype='OvMessageHeader.OvMessage'" << L" m_version='" << unsigned(m_version.getMajor()) << L'.'
       << unsigned(m_version.getMinor()) << L"' m_channelID='" << m_channelID << L"' m_msgID='" << m_msgID
       << L"' m_cbHeader='" << m_cbHeader << L"' m_cbRecord='" << m_cbRecord << L"' m_cbFile='" << m_cbFile
       << L"' m_iSequence='" << m_iSequence << L"' m_flags='" << m_flags << L"' m_strType='" << m_strType
       << L"' m_iStatus='" << m_iStatus << L"' m_strStatus='" << m_strStatus << L"' m_iOptCount='" << m_iOptCount
       << L"']";
}

std::wostream& operator<<(std::wostream& os, const OvMessageHeader& header)
{
    header.printOn(os);
    return os;
}
