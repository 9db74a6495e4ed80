/*
 * Moves a byte vector to or from a named record field as one binary value.
 */
#include "OvByteBlockExchange.h"

#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvValue.h"

void ovExchangeByteBlock(std::vector<uint8_t>& member, const char* name, OvExchangeContext& context)
{
    if (!context.isLoad()) {
        context.record->setValueField(name, OvValue(OvBinary(member.data(), static_cast<uint32_t>(member.size()))));
        return;
    }
    OvValue value;
    uint8_t status = context.record->getValueField(name, value);
    OvBinary bytes;
    // A value that was read but is not binary is turned into a status, so both kinds of failure go
    // through the one ovThrowExchangeFailure call below.
    if (status == OvRecord::kFieldRead && !value.getBinary(bytes))
        status = OvRecord::kFieldWrongType;
    if (status != OvRecord::kFieldRead)
        ovThrowExchangeFailure(name, status);
    member.assign(bytes.pb, bytes.pb + bytes.cb);
}
