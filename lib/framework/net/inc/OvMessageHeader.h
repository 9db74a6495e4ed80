// The fixed part of every framed message: tag, protocol version, the three
// lengths, channel and message ids, flags, type and status. Written through a
// buffer cursor in one go; read incrementally, in four stages that each wait
// until all their bytes have arrived, so a partly received header costs
// nothing until the rest is there. Carries no lock: it belongs to whoever
// builds or parses the message.
#pragma once

#include <cstdint>
#include <ostream>

#include "OvSerializable.h"
#include "OvString.h"
#include "OvVersion.h"

class OvLogger;

class OvMessageHeader : public OvSerializable {
public:
    static constexpr uint16_t kTag = 0x4F56; // "OV"
    // Bytes of a header whose type and status texts take no bytes at all.
    static constexpr uint16_t kFixedSize = 38;
    // Bytes of the tag, version and size stages.
    static constexpr uint16_t kSizesEnd = 18;
    static constexpr uint32_t kFlagResponse = 1;
    static constexpr uint32_t kFlagFile = 2;

    OvMessageHeader();

    // Every field in wire order, ending with the option count; options are
    // never sent.
    void write(OvBufCursor& cursor) override;
    // Runs the stages still to do while their bytes are available; returns
    // when bytes are missing. Throws OvMessageException on a wrong tag, an
    // incompatible major version, a header length below the fixed size or
    // above the configured maximum, a record length above the configured
    // maximum, or fields that overrun the announced header length.
    void read(OvBufCursor& cursor) override;

    // Back to the values of a fresh header.
    void reset();
    // Fills the header of an outgoing message and computes m_cbHeader.
    void set(uint32_t channelId, uint32_t flags, uint32_t msgId, const OvString& type, uint32_t status,
             const OvString& statusText);

    bool isTagRead() const { return m_tagRead; }
    bool isVersionRead() const { return m_versionRead; }
    bool areSizesRead() const { return m_sizesRead; }
    bool isComplete() const { return m_restRead; }
    bool isResponse() const { return (m_flags & kFlagResponse) != 0; }
    bool hasFile() const { return (m_flags & kFlagFile) != 0; }

    // " [otype='OvMessageHeader.OvMessage' m_version='5.2' ... ]"
    void printOn(std::wostream& os) const;

    // Bytes of a text on the wire: its length prefix and its UTF-8 bytes.
    static uint32_t encodedSize(const OvString& text);

    uint16_t m_tag;
    OvVersion m_version;
    uint16_t m_cbHeader;
    uint32_t m_cbRecord;
    uint64_t m_cbFile;
    uint32_t m_channelID;
    uint32_t m_msgID;
    uint16_t m_iSequence;
    uint32_t m_flags;
    OvString m_strType;
    uint32_t m_iStatus;
    OvString m_strStatus;
    uint16_t m_iOptCount;

    static OvLogger* s_plog;

private:
    void readRest(OvBufCursor& cursor);

    bool m_tagRead;
    bool m_versionRead;
    bool m_sizesRead;
    bool m_restRead;
};

std::wostream& operator<<(std::wostream& os, const OvMessageHeader& header);
