#include "OvLocalFields.h"

#include <string>

#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordField.h"

namespace {

size_t dropLocalFieldPath(OvRecord& record, const std::string& path, size_t from);

size_t dropBelowLocalField(const OvRecordField& field, const std::string& path, size_t from)
{
    OvRecord sub(nullptr);
    if (!field.isValid() || !field.getSubRecord(sub))
        return 0;
    return dropLocalFieldPath(sub, path, from);
}

// path from `from` on, one level per dotted part; "*" walks every field of
// its level. Sub-records are live views, so removals reach the record.
size_t dropLocalFieldPath(OvRecord& record, const std::string& path, size_t from)
{
    const size_t dot = path.find('.', from);
    const std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (dot == std::string::npos)
        return part != "*" && record.removeField(part.c_str()) ? 1 : 0;
    if (part != "*")
        return dropBelowLocalField(record.findField(part.c_str()), path, dot + 1);
    size_t dropped = 0;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        dropped += dropBelowLocalField(record.getFieldAt(i), path, dot + 1);
    return dropped;
}

} // namespace

size_t ovDropLocalFields(OvRecord& record)
{
    if (record.isNull())
        return 0;
    size_t dropped = 0;
    for (const std::string& path : OvObjectManager::instance().localFields(record.getObjectType()))
        dropped += dropLocalFieldPath(record, path, 0);
    return dropped;
}
