// Body of the "BucketChid" request and reply: the caller's identity, a bucket
// number and, in the reply, the bucket's current change id.
#pragma once

#include <cstdint>

#include "OvAuthToken.h"
#include "OvObject.h"

class OvBucketChidMsg : public OvObject {
public:
    static constexpr uint32_t kNoBucket = 0xFFFFFFFF;

    // Fresh token, no bucket, change id 0.
    OvBucketChidMsg();
    OvBucketChidMsg(const OvAuthToken& token, uint32_t bucket, int64_t chid);
    ~OvBucketChidMsg() override;

    // "auth_tok", "bucket", "chid"; all required on load.
    void exchange(OvExchangeContext& context) override;

    const OvAuthToken& getAuthToken() const { return m_token; }
    uint32_t getBucket() const { return m_bucket; }
    int64_t getChid() const { return m_chid; }
    void setChid(int64_t chid) { m_chid = chid; }

private:
    OvAuthToken m_token;
    uint32_t m_bucket = kNoBucket;
    int64_t m_chid = 0;
};
