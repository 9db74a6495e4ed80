/*
 * Holds one message as a header plus an optional record body and moves both through a buffer
 * cursor. For sending, setBody packs an object and stores its size in the header before write. For
 * receiving, read can be called again as bytes arrive, until header and whole body are in.
 */
#include "OvMessage.h"

#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "OvBufCursor.h"
#include "OvCompactInt.h"
#include "OvContigBuf.h"
#include "OvLog.h"
#include "OvMessageException.h"
#include "OvObject.h"
#include "OvRecord.h"
#include "OvURLHandle.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.message");
} // namespace

OvMessage::OvMessage() = default;

OvMessage::~OvMessage() = default;

void OvMessage::setFileSource(std::unique_ptr<OvURLHandle> source) { m_fileSource = std::move(source); }

std::unique_ptr<OvURLHandle> OvMessage::takeFileSource() { return std::move(m_fileSource); }

void OvMessage::write(OvBufCursor& cursor)
{
    m_header.write(cursor);
    // Zero length means no body follows the header; read skips the body likewise.
    if (m_body && m_header.m_cbRecord)
        m_body->write(cursor);
}

void OvMessage::read(OvBufCursor& cursor)
{
    m_header.read(cursor);
    if (!m_header.isComplete() || m_bodyRead)
        return;
    // A partial body stays in the cursor: with 40 bytes announced and 25 available, a later call
    // must retry.
    if (cursor.getAvailable() < m_header.m_cbRecord)
        return;
    if (m_header.m_cbRecord != 0)
        readBody(cursor);
    m_bodyRead = true;
}

void OvMessage::readBody(OvBufCursor& cursor)
{
    const uint32_t size = m_header.m_cbRecord;
    if (size < OvRecord::kHeaderSize)
        OV_THROW(OvMessageException(L"Message record length " + std::to_wstring(size) + L" is too short"));
    // The length was bounded by the configured maximum when the header was
    // read, and every byte is present: the copy costs no more than the bytes.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size));
    if (!bytes)
        throw std::bad_alloc();
    try {
        cursor.readExact(bytes, size);
        // The record starts with its own length: 40 in the header but 36 here throws, and the
        // catch frees the buffer.
        if (ovGetU32(bytes) != size)
            OV_THROW(OvMessageException(L"Message record length " + std::to_wstring(size) +
                                        L" differs from the record's own length " +
                                        std::to_wstring(ovGetU32(bytes))));
    } catch (...) {
        std::free(bytes);
        throw;
    }
    auto body = std::make_unique<OvRecord>(nullptr);
    body->readFromOwned(bytes, size, size, true);
    m_body = std::move(body);
}

void OvMessage::reset()
{
    m_bodyRead = false;
    m_priority = kDefaultPriority;
    m_header.reset();
    m_body.reset();
}

std::unique_ptr<OvRecord> OvMessage::getRecord() const
{
    if (!m_body)
        return nullptr;
    // Returns a copy, so the message keeps its body; takeBody gives it away instead.
    return std::make_unique<OvRecord>(*m_body);
}

std::unique_ptr<OvRecord> OvMessage::takeBody() { return std::move(m_body); }

void OvMessage::setBody(const OvObject& object)
{
    auto body = std::make_unique<OvRecord>();
    object.save(*body);
    // Must precede getSize, so that the header announces the packed size.
    body->pack();
    m_header.m_cbRecord = body->getBuffer()->getSize();
    m_body = std::move(body);
}
