// Body of the "GetObject" and "RemoveObject" requests: one record path with
// the caller's identity, the operation flags (remove flags; 0 for a get) and
// the deletion flags of a remove.
#pragma once

#include <cstdint>

#include "OvAuthToken.h"
#include "OvObject.h"
#include "OvPath.h"

class OvPathMsg : public OvObject {
public:
    OvPathMsg();
    // The token is copied.
    OvPathMsg(const OvAuthToken& token, const OvPath& path, uint32_t flags, uint32_t deletionFlags);
    ~OvPathMsg() override;

    // "path", "authtok", "flags" (required on load), "deletion_flags"
    // (default 0, written only once it differs).
    void exchange(OvExchangeContext& context) override;

    const OvPath& getPath() const { return m_path; }
    const OvAuthToken& getAuthToken() const { return m_token; }
    uint32_t getFlags() const { return m_flags; }
    uint32_t getDeletionFlags() const { return m_deletionFlags; }

private:
    OvPath m_path;
    OvAuthToken m_token;
    uint32_t m_flags = 0;
    uint32_t m_deletionFlags = 0;
};
