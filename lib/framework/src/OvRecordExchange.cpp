/*
 * Saves and loads a version held as a sub-record of another record. The set and get functions
 * locate the field, and the save and load functions build a context with the direction; both
 * directions then meet in exchangeVersion, so the field names are written once for both.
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

void exchangeByte(uint8_t& member, const char* name, OvExchangeContext& context)
{
    uint32_t wide = member;
    OvRecordExchangeT<uint32_t>::exchange(wide, name, context);
    member = static_cast<uint8_t>(wide);
}

// Works through the getters and the constructor. The locals start from the current version, so a
// number the exchange leaves alone keeps its value.
void exchangeVersion(OvVersion& version, OvExchangeContext& context)
{
    uint8_t major = version.getMajor();
    uint8_t minor = version.getMinor();
    uint8_t revision = version.getRevision();
    uint32_t build = version.getBuild();
    uint32_t buildDate = version.getBuildDate();
    exchangeByte(major, "major", context);
    exchangeByte(minor, "minor", context);
    exchangeByte(revision, "revision", context);
    OvRecordExchangeT<uint32_t>::exchange(build, "build", context);
    OvRecordExchangeT<uint32_t>::exchange(buildDate, "buildDate", context);
    if (context.isLoad())
        version = OvVersion(major, minor, revision, build, buildDate);
}

const OvObjectType& versionType()
{
    // Built on first use, so it does not depend on the order in which static objects of different
    // source files are initialized.
    static const OvObjectType s_type(L"OvVersion");
    return s_type;
}

} // namespace

void ovSaveVersion(const OvVersion& version, OvRecord& record)
{
    // A record that already has a type keeps it.
    if (record.getObjectType().isEmpty())
        record.setObjectType(versionType());
    // The exchange takes its target by non-const reference, hence the copy.
    OvVersion copy(version);
    OvExchangeContext context{&record, OvExchangeContext::kSave};
    exchangeVersion(copy, context);
}

void ovLoadVersion(OvVersion& version, const OvRecord& record)
{
    // Load only reads; the context holds a plain pointer for both directions.
    OvExchangeContext context{const_cast<OvRecord*>(&record), OvExchangeContext::kLoad};
    exchangeVersion(version, context);
}

// A missing field and one that is not a record give different statuses, and both leave v
// unchanged.
uint8_t ov_exchange::get(const OvRecord& r, const char* n, OvVersion& v)
{
    const OvRecordField field = r.findField(n);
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
    // The field has to be a record before a view of it can be taken; the version is then saved
    // through that view.
    field.makeRecord(OvRecord::kDefaultTocSlots);
    OvRecord view(nullptr);
    field.getSubRecord(view);
    ovSaveVersion(v, view);
}
