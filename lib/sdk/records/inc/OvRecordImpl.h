// The program's view of any datastore object (OV::OvRecord): path, display
// name, the program's own values and saving. Wraps an object it does not
// own: the object belongs to a result set (or to whoever made it) and must
// outlive the wrapper. Not locked: used on the thread that obtained it.
#pragma once

#include <map>
#include <string>

#include "OvExportedRecord.h"
#include "OvString.h"

class OvDatastoreObject;
class OvLogger;

namespace OVIMPL {

class OvRecordImpl : public OV::OvRecord {
public:
    explicit OvRecordImpl(OvDatastoreObject* object) : m_object(object), m_objectRef(object) {}

    const wchar_t* getPath() override;
    const wchar_t* getUserData(const char* key) override;
    void setUserData(const char* key, const wchar_t* value, bool synced) override;
    const wchar_t* getDisplayName() override;
    void setDisplayName(const wchar_t* name) override;
    OvDatastoreObject*& getObjectRef() override { return m_objectRef; }
    // Saves through the object's result set, then has the set take the saved
    // state. True when the set saved it; false outside a result set.
    bool save() override;

    OvDatastoreObject* getObject() const { return m_object; }

    // The object of a wrapper the program handed in; null for none.
    static OvDatastoreObject* objectOf(OV::OvRecord* record) { return record ? record->getObjectRef() : nullptr; }

    static OvLogger* s_plog;

private:
    OvDatastoreObject* m_object;
    OvDatastoreObject* m_objectRef;
    // The last value read per key: what getUserData points into.
    std::map<std::string, OvString> m_userData;
};

// Slots 1 to 7 of a wrapper whose interface derives from OV::OvRecord, each
// forwarded to an inner OvRecordImpl over the same object.
template <class Api>
class OvRecordForwarder : public Api {
public:
    explicit OvRecordForwarder(OvDatastoreObject* object) : m_record(object) {}

    const wchar_t* getPath() override { return m_record.getPath(); }
    const wchar_t* getUserData(const char* key) override { return m_record.getUserData(key); }
    void setUserData(const char* key, const wchar_t* value, bool synced) override
    {
        m_record.setUserData(key, value, synced);
    }
    const wchar_t* getDisplayName() override { return m_record.getDisplayName(); }
    void setDisplayName(const wchar_t* name) override { m_record.setDisplayName(name); }
    OvDatastoreObject*& getObjectRef() override { return m_record.getObjectRef(); }
    bool save() override { return m_record.save(); }

protected:
    OvRecordImpl m_record;
};

} // namespace OVIMPL
