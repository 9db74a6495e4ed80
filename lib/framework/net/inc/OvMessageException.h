// Raised by the frame reader when a header cannot belong to this protocol (a
// wrong tag, an incompatible major version, impossible lengths). The input
// path answers it by ending the connection; its code and text are what the
// accepting side reports to the peer before closing.
#pragma once

#include "OvException.h"

class OvMessageException : public OvException {
public:
    static constexpr int kProtocolError = 2;
    // A peer went past one of the limits set for it (OvPeerLimits).
    static constexpr int kPeerLimit = 10;

    explicit OvMessageException(const OvString& text, int code = kProtocolError);

    int getCode() const { return m_code; }
    // The text without the code: what the peer is told.
    const OvString& getText() const { return m_text; }

private:
    int m_code;
    OvString m_text;
};
