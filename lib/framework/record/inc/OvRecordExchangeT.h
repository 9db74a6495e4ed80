// Moves one member of an object between the object and a record, in the
// direction of the exchange context, so that each class lists its members once
// in a single exchange function:
//
//   void OvFoo::exchange(OvExchangeContext& c)
//   {
//       OvObject::exchange(c);
//       OvRecordExchangeT<uint32_t>::exchange(m_size, "size", c);
//       OvRecordExchangeT<OvString>::exchangeDefault(m_name, "name", OvString(), c);
//   }
//
// A plain exchange requires the field on load and throws OvRecordException
// "exchange of <name> failed with status <n>" when it is missing (2) or of
// another kind (1). A defaulted exchange never throws; it leaves the field out
// of the record while the member holds its default. Free of state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "OvObject.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvUtf8.h"
#include "OvValue.h"
#include "OvVersion.h"

// Throws the exchange failure for a field; logged on "framework.record_exchange".
[[noreturn]] void ovThrowExchangeFailure(const char* name, uint8_t status);

// The record form of a version: object type "OvVersion" (set when the record
// has none) and the unsigned fields "major", "minor", "revision" (one byte
// each), "build" and "buildDate". Loading throws the exchange failure of the
// first field that cannot be read.
void ovSaveVersion(const OvVersion& version, OvRecord& record);
void ovLoadVersion(OvVersion& version, const OvRecord& record);

namespace ov_exchange {

// Named access by member type. Objects (any class derived from OvObject) are
// loaded from and saved into the field's sub-record.
inline uint8_t get(const OvRecord& r, const char* n, bool& v) { return r.getBoolField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, int32_t& v) { return r.getIntField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, uint32_t& v) { return r.getUIntField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, uint16_t& v) { return r.getUShortField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, int64_t& v) { return r.getInt64Field(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, uint64_t& v) { return r.getUInt64Field(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, OvString& v) { return r.getStringField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, std::string& v) { return r.getStringField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, OvPath& v) { return r.getPathField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, OvValue& v) { return r.getValueField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, std::vector<OvString>& v) { return r.getStringListField(n, v); }
inline uint8_t get(const OvRecord& r, const char* n, OvObject& v) { return r.getObjectField(n, v); }
// A version member is a sub-record in the version's record form.
uint8_t get(const OvRecord& r, const char* n, OvVersion& v);

inline void set(OvRecord& r, const char* n, bool v) { r.setBoolField(n, v, OvRecordField::FLAG_KEEP); }
inline void set(OvRecord& r, const char* n, int32_t v) { r.setIntField(n, v); }
inline void set(OvRecord& r, const char* n, uint32_t v) { r.setUIntField(n, v); }
inline void set(OvRecord& r, const char* n, uint16_t v) { r.setUShortField(n, v); }
inline void set(OvRecord& r, const char* n, int64_t v) { r.setInt64Field(n, v); }
inline void set(OvRecord& r, const char* n, uint64_t v) { r.setUInt64Field(n, v); }
inline void set(OvRecord& r, const char* n, const OvString& v) { r.setStringField(n, v, OvRecordField::FLAG_KEEP); }
inline void set(OvRecord& r, const char* n, const std::string& v) { r.setStringField(n, v); }
inline void set(OvRecord& r, const char* n, const OvPath& v) { r.setPathField(n, v); }
inline void set(OvRecord& r, const char* n, const OvValue& v) { r.setValueField(n, v); }
inline void set(OvRecord& r, const char* n, const std::vector<OvString>& v) { r.setStringListField(n, v); }
inline void set(OvRecord& r, const char* n, const OvObject& v) { r.setObjectField(n, v); }
void set(OvRecord& r, const char* n, const OvVersion& v);

} // namespace ov_exchange

template <class T>
class OvRecordExchangeT {
public:
    // Load: the field must be there and of the member's kind, else throws.
    // Save: writes the field (flags kept).
    static void exchange(T& member, const char* name, OvExchangeContext& context)
    {
        if (context.isLoad()) {
            const uint8_t status = ov_exchange::get(*context.record, name, member);
            if (status != OvRecord::kFieldRead)
                ovThrowExchangeFailure(name, status);
        } else {
            ov_exchange::set(*context.record, name, member);
        }
    }

    // Load: the default when the field cannot be read. Save: nothing while
    // the field is absent and the member equals the default. Exists for bool,
    // unsigned int, unsigned int64, int64 and wide text.
    static void exchangeDefault(T& member, const char* name, const T& def, OvExchangeContext& context,
                                uint8_t flags = OvRecordField::FLAG_KEEP);
};

#define OV_EXCHANGE_DEFAULT(Type, Getter, Setter)                                                       \
    template <>                                                                                        \
    inline void OvRecordExchangeT<Type>::exchangeDefault(Type& member, const char* name, const Type& def, \
                                                         OvExchangeContext& context, uint8_t flags)     \
    {                                                                                                  \
        if (context.isLoad())                                                                          \
            context.record->Getter(name, member, def);                                                 \
        else                                                                                           \
            context.record->Setter(name, member, def, flags);                                          \
    }

OV_EXCHANGE_DEFAULT(bool, getBoolFieldDefault, setBoolFieldDefault)
OV_EXCHANGE_DEFAULT(uint32_t, getUIntFieldDefault, setUIntFieldDefault)
OV_EXCHANGE_DEFAULT(uint64_t, getUInt64FieldDefault, setUInt64FieldDefault)
OV_EXCHANGE_DEFAULT(int64_t, getInt64FieldDefault, setInt64FieldDefault)
OV_EXCHANGE_DEFAULT(OvString, getStringFieldDefault, setStringFieldDefault)
#undef OV_EXCHANGE_DEFAULT

// An owned object pointer: saved while it holds an object (or over a field
// that already exists, which then becomes null); loaded through the type
// registry and kept only when the object is a T. A missing or foreign field
// leaves the member null and never throws.
template <class T>
class OvRecordExchangeT<std::unique_ptr<T>> {
public:
    static void exchange(std::unique_ptr<T>& member, const char* name, OvExchangeContext& context)
    {
        static_assert(std::is_base_of<OvObject, T>::value, "an owned member must be an OvObject");
        OvRecordField field = context.record->findField(name);
        if (!context.isLoad()) {
            if (field.isValid())
                field.setObjectPtr(member.get());
            else if (member)
                context.record->getOrAddField(name).setObjectPtr(member.get());
            return;
        }
        member.reset();
        if (!field.isValid())
            return;
        OvObject* created = nullptr;
        field.createObject(created);
        std::unique_ptr<OvObject> holder(created);
        if (T* typed = dynamic_cast<T*>(holder.get())) {
            holder.release();
            member.reset(typed);
        }
    }
};

// A map of objects by key: a sub-record with one field per key, each holding
// its object. Saved when the map is not empty or the field exists (keys that
// left the map become null fields); loaded back with null fields skipped. A
// missing field or one that cannot be read leaves the map empty without
// throwing.
template <class T>
class OvRecordExchangeT<std::map<OvString, T>> {
public:
    static void exchange(std::map<OvString, T>& member, const char* name, OvExchangeContext& context)
    {
        static_assert(std::is_base_of<OvObject, T>::value, "map values must be OvObjects");
        OvRecordField field = context.record->findField(name);
        if (!context.isLoad()) {
            if (!field.isValid() && member.empty())
                return;
            std::map<OvString, OvObject*> objects;
            for (auto& entry : member)
                objects[entry.first] = &entry.second;
            (field.isValid() ? field : context.record->getOrAddField(name)).setObjectMap(objects);
            return;
        }
        member.clear();
        OvRecord map(nullptr);
        if (!field.isValid() || !field.getSubRecord(map))
            return;
        const uint32_t count = map.getUsedCount();
        for (uint32_t i = 0; i < count; ++i) {
            const OvRecordField entry = map.getFieldAt(i);
            if (entry.getType() == OvValue::TYPE_NULL)
                continue;
            T object;
            if (!entry.loadObject(object)) {
                member.clear();
                return;
            }
            member.emplace(utf8ToWide(entry.getName()), std::move(object));
        }
    }
};
