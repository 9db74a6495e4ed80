/*
 * Carries a token, a bucket number and a change id as one message body. The client's
 * OvBucketChidResultHdlr takes only the change id from a reply, but exchange handles all three by
 * name.
 */
#include "OvBucketChidMsg.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvBucketChidMsg> s_bucketChidMsgFactory(L"OvBucketChidMsg", L"OvObject");
}

OvBucketChidMsg::OvBucketChidMsg() = default;

OvBucketChidMsg::OvBucketChidMsg(const OvAuthToken& token, uint32_t bucket, int64_t chid)
    : m_token(token), m_bucket(bucket), m_chid(chid)
{
}

OvBucketChidMsg::~OvBucketChidMsg() = default;

void OvBucketChidMsg::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvAuthToken>::exchange(m_token, "auth_tok", context);
    OvRecordExchangeT<uint32_t>::exchange(m_bucket, "bucket", context);
    OvRecordExchangeT<int64_t>::exchange(m_chid, "chid", context);
}
