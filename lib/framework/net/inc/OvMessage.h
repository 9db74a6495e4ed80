// One framed message: header, body record and, for file replies, the key and
// offset of the stored file whose bytes follow the body on the wire (the
// connection streams those). Read incrementally from a connection's input
// buffer; written into its output buffer. No lock: a message belongs to the
// thread building it until it is queued, and an incoming one to the
// connection's input path.
#pragma once

#include <cstdint>
#include <memory>

#include "OvMessageHeader.h"
#include "OvSerializable.h"
#include "OvString.h"

class OvObject;
class OvRecord;
class OvURLHandle;

class OvMessage : public OvSerializable {
public:
    static constexpr int kDefaultPriority = 1;

    OvMessage();
    ~OvMessage() override;
    OvMessage(const OvMessage&) = delete;
    OvMessage& operator=(const OvMessage&) = delete;

    // The header, then the packed body. The file payload is not written here.
    void write(OvBufCursor& cursor) override;
    // Continues the header's stages; once the header is complete and all of
    // the body's bytes are available, reads the body (none when m_cbRecord is
    // 0). The body must be exactly m_cbRecord bytes of one record, else
    // OvMessageException: a record that ends early or late would shift every
    // message after it.
    void read(OvBufCursor& cursor) override;
    // Fresh header, no body, priority 1; file key and offset stay.
    void reset();

    bool isComplete() const { return m_header.isComplete() && m_bodyRead; }
    bool isBodyRead() const { return m_bodyRead; }

    // A new copy of the body, null without one.
    std::unique_ptr<OvRecord> getRecord() const;
    // The body itself (null without one); valid until reset or setBody.
    const OvRecord* getBody() const { return m_body.get(); }
    // Hands the body over; the message keeps none.
    std::unique_ptr<OvRecord> takeBody();
    // Saves the object into a new packed record that becomes the body, and
    // sets m_cbRecord to its length.
    void setBody(const OvObject& object);

    OvMessageHeader& getHeader() { return m_header; }
    const OvMessageHeader& getHeader() const { return m_header; }

    const OvString& getFileKey() const { return m_fileKey; }
    void setFileKey(const OvString& key) { m_fileKey = key; }
    uint64_t getFileOffset() const { return m_fileOffset; }
    void setFileOffset(uint64_t offset) { m_fileOffset = offset; }
    // A reader the sender made ready, streamed as the file payload instead of
    // a stored file's: bytes fetched from elsewhere on a thread that may
    // wait, so that the connection's thread only copies them. The
    // connection takes it when the payload starts.
    void setFileSource(std::unique_ptr<OvURLHandle> source);
    std::unique_ptr<OvURLHandle> takeFileSource();

    // 0, 1 or 2: the connection's output queue; 2 goes first.
    int getPriority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }

private:
    void readBody(OvBufCursor& cursor);

    OvMessageHeader m_header;
    std::unique_ptr<OvRecord> m_body;
    OvString m_fileKey;
    uint64_t m_fileOffset = 0;
    std::unique_ptr<OvURLHandle> m_fileSource;
    bool m_bodyRead = false;
    int m_priority = kDefaultPriority;
};
