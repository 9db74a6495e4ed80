// The body of every reply on the file channel: a status code and the
// sender's own text (empty on success). The codes' fixed texts are what log
// lines print beside the number.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"

class OvFileChanStatus : public OvObject {
public:
    enum Code : uint32_t {
        STATUS_OK = 0,
        STATUS_QUOTA_EXCEEDED = 1,
        STATUS_ACCESS_DENIED = 2,
        STATUS_INVALID = 3,
        STATUS_TEMPORARY_ERROR = 4,
        STATUS_FATAL_ERROR = 5,
        STATUS_HASH_MATCH = 6,
        STATUS_HASH_MISMATCH = 7,
    };

    // What the object factory makes: all 32 bits set, no text, so that a reply
    // whose record lacks the status never reads as success.
    OvFileChanStatus();
    OvFileChanStatus(uint32_t status, const OvString& text);
    ~OvFileChanStatus() override;

    // "status" and "descrip", both required on load.
    void exchange(OvExchangeContext& context) override;

    uint32_t getStatus() const { return m_status; }
    const OvString& getText() const { return m_text; }

    // "ok", "quota exceeded", ...; "UNKNOWN STATUS CODE" for a code without
    // one.
    static const wchar_t* statusText(uint32_t status);

private:
    uint32_t m_status = UINT32_MAX;
    OvString m_text;
};
