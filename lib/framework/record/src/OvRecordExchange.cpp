/*
 * Saves and loads an OvVersion through its own exchange method, which works in either direction
 * according to the context it is given. The named get and set functions reach a field's sub-record
 * and then use the same two functions.
 */
#include "OvRecordExchangeT.h"

#include "OvException.h"
#include "OvLog.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record_exchange");
}

void ovThrowExchangeFailure(const char* name, uint8_t status)
{
    OV_THROW(OvRecordException(L"exchange of " + utf8ToWide(name) + L" failed with status " +
                               std::to_wstring(static_cast<unsigned>(status))));
}

namespace {

const OvObjectType& versionType()
{
    static const OvObjectType s_type(L"OvVersion");
    return s_type;
}

} // namespace

void ovSaveVersion(const OvVersion& version, OvRecord& record)
{
    // A type that is already set is kept.
    if (record.getObjectType().isEmpty())
        record.setObjectType(versionType());
    // exchange serves both directions, so saving runs it on a copy and leaves the const argument
    // untouched.
    OvVersion copy(version);
    OvExchangeContext context{&record, OvExchangeContext::kSave};
    copy.exchange(context);
}

void ovLoadVersion(OvVersion& version, const OvRecord& record)
{
    // Load only reads; the context holds a plain pointer for both directions.
    OvExchangeContext context{const_cast<OvRecord*>(&record), OvExchangeContext::kLoad};
    version.exchange(context);
}

uint8_t ov_exchange::get(const OvRecord& r, const char* n, OvVersion& v)
{
    const OvRecordField field = r.findField(n);
    // Both early returns leave v as it was.
    if (!field.isValid())
        return OvRecord::kFieldMissing;
    OvRecord sub(nullptr);
    if (!field.getRecord(sub))
        return OvRecord::kFieldWrongType;
    ovLoadVersion(v, sub);
    return OvRecord::kFieldRead;
}

void ov_exchange::set(OvRecord& r, const char* n, const OvVersion& v)
{
    OvRecordField field = r.getOrAddField(n);
    // The field must hold a sub-record before getSubRecord can give a view for writing into it.
    field.makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord view(nullptr);
    field.getSubRecord(view);
    ovSaveVersion(v, view);
}
