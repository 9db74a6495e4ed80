// Message bodies as a peer sees them: saved, packed into bytes, parsed and
// rebuilt through the type registry, as the message parser does.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "OvContigBuf.h"
#include "OvObject.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordField.h"

// The record a peer parses from the object's packed bytes.
inline OvRecord ovTestWireRecord(const OvObject& object)
{
    OvRecord record;
    object.save(record);
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord back;
    back.readFrom(buf->getData(), buf->getSize(), true);
    return back;
}

// The object the registry builds from the record; null when it is not a T.
// Throws what the registry's decoding throws.
template <class T>
std::unique_ptr<T> ovTestRebuilt(const OvRecord& record)
{
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(record));
    T* typed = dynamic_cast<T*>(object.get());
    if (!typed)
        return nullptr;
    object.release();
    return std::unique_ptr<T>(typed);
}

template <class T>
std::unique_ptr<T> ovTestWireRoundTrip(const T& message)
{
    return ovTestRebuilt<T>(ovTestWireRecord(message));
}

// The names of the record's top-level fields.
inline std::set<std::string> ovTestFieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

// Clears the flags of every field, through every sub-record: the record as a
// peer sends it when it marks nothing as local to its own computer.
inline void ovTestUnflagged(OvRecord& record)
{
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        OvRecordField field = record.getFieldAt(i);
        OvRecord sub(nullptr);
        if (field.getSubRecord(sub))
            ovTestUnflagged(sub);
        field.setFlags(0);
    }
}
