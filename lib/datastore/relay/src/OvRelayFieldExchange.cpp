/*
 * Moves an owned record into or out of a named field in packed binary form, in the direction the
 * context gives.
 */
#include "OvRelayFieldExchange.h"

#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"
#include "OvValue.h"

void ovExchangePackedRecord(std::unique_ptr<OvRecord>& member, const char* name, OvExchangeContext& context)
{
    if (!context.isLoad()) {
        OvRecordField field = context.record->getOrAddField(name);
        // An empty member is still written, as a null value: loading takes null for an empty
        // member but fails on a missing field.
        if (member)
            field.setRecord(*member, OvRecordField::FLAG_KEEP | OvRecordField::FLAG_EMBED);
        else
            field.setValue(OvValue(), OvRecordField::FLAG_KEEP);
        return;
    }
    // Cleared first, so that a null field or a failure below leaves the member empty and not with
    // its earlier record.
    member.reset();
    const OvRecordField field = context.record->findField(name);
    if (!field.isValid())
        ovThrowExchangeFailure(name, OvRecord::kFieldMissing);
    const uint8_t type = field.getType();
    if (type == OvValue::TYPE_NULL)
        return;
    // Only the packed form is accepted: a nested sub-record would be another
    // encoding than the peer is meant to send.
    if (type != OvValue::TYPE_BINARY)
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    OvRecord* loaded = nullptr;
    const bool read = field.newRecord(loaded);
    // Takes ownership before the result is checked, so a record handed out by a failed read is
    // freed too.
    std::unique_ptr<OvRecord> holder(loaded);
    if (!read)
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    member = std::move(holder);
}
