// Moves an owned nested object that must be present on load but may be null
// (a null value in the record, no object in the member). A missing field
// throws the exchange failure with status 2; a field that holds no object or
// an object of another class than T, with status 1.
#pragma once

#include <memory>
#include <type_traits>

#include "OvObject.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"

template <class T>
void ovExchangeNullableObject(std::unique_ptr<T>& member, const char* name, OvExchangeContext& context)
{
    static_assert(std::is_base_of<OvObject, T>::value, "a nested object must be an OvObject");
    if (!context.isLoad()) {
        context.record->setObjectPtrField(name, member.get());
        return;
    }
    member.reset();
    const OvRecordField field = context.record->findField(name);
    if (!field.isValid())
        ovThrowExchangeFailure(name, OvRecord::kFieldMissing);
    OvObject* created = nullptr;
    if (!field.createObject(created))
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    std::unique_ptr<OvObject> holder(created);
    if (!holder)
        return;
    T* typed = dynamic_cast<T*>(holder.get());
    if (!typed)
        ovThrowExchangeFailure(name, OvRecord::kFieldWrongType);
    holder.release();
    member.reset(typed);
}
