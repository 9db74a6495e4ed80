/*
 * Carries out what the program may do with any datastore object: read its path and names, keep its
 * own values and save. The program's values are fields of the object's record under a prefix of
 * their own, and the last text read per key is held here so the returned pointer stays usable.
 * Setters change the object in memory; save() passes it to its result set.
 */
#include "OvRecordImpl.h"

#include <memory>

#include "OvDatastoreObject.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvResultSet.h"
#include "OvUtf8.h"

namespace OVIMPL {

OvLogger* OvRecordImpl::s_plog = ovGetLogger(L"sdk.record.impl");

namespace {
// The key "color" becomes the field "sdk:color", which keeps it apart from fields without the
// prefix. A null key and an empty one share the field "sdk:".
std::string userDataField(const char* key) { return std::string("sdk:") + (key ? key : ""); }

const wchar_t* textOrNull(const OvString& text) { return text.empty() ? nullptr : text.c_str(); }
} // namespace

const wchar_t* OvRecordImpl::getPath()
{
    return textOrNull(m_object->getPath().getPath());
}

const wchar_t* OvRecordImpl::getUserData(const char* key)
{
    const std::string field = userDataField(key);
    OvString value;
    // A field that is absent or not readable as a string ends up as null for the program.
    if (m_object->getRecord().getStringField(field.c_str(), value) != ::OvRecord::kFieldRead)
        value.clear();
    OV_LOG(s_plog, 8, L"getUserData(): for id '" << m_object->getPath() << L"', key='" << utf8ToWide(field)
                                                 << L"', got value '" << value << L"'");
    // Map entries do not move when others are added, so a returned pointer survives reads of other
    // keys. Reading the same key again overwrites the text behind it.
    OvString& cached = m_userData[key ? key : ""];
    cached = value;
    return textOrNull(cached);
}

void OvRecordImpl::setUserData(const char* key, const wchar_t* value, bool synced)
{
    const std::string field = userDataField(key);
    // A synced value must travel even where the field was local before, so
    // the flags are always written, never kept.
    const uint8_t flags = synced ? 0 : OvRecordField::FLAG_LOCAL;
    OV_LOG(s_plog, 8, L"setUserData(): key='" << utf8ToWide(field) << L"', value='" << (value ? value : L"")
                                              << L"', bSynced=" << int(synced));
    // A null value is stored as empty text and the field remains; getUserData() then returns null
    // for it.
    m_object->getRecord().getOrAddField(field.c_str()).setString(value ? value : L"", flags);
}

const wchar_t* OvRecordImpl::getDisplayName() { return textOrNull(m_object->getDn()); }

void OvRecordImpl::setDisplayName(const wchar_t* name) { m_object->setDn(name); }

bool OvRecordImpl::save()
{
    OvResultSet* set = m_object->getResultSet();
    if (!set) {
        OV_LOG(s_plog, 5, L"save: " << m_object->getPath() << L" is in no result set");
        return false;
    }
    const int32_t status = set->saveObject(*m_object);
    if (status != 0) {
        OV_LOG(s_plog, 5, L"save: " << m_object->getPath() << L" failed with status " << status);
        return false;
    }
    // The set takes the saved state now rather than when its echo arrives.
    set->waitForObject(m_object->clone());
    return true;
}

} // namespace OVIMPL
