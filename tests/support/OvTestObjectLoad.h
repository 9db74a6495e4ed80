// Loads a record into an object and gives back what the load threw, so that
// an object's own load can be held against the generic exchange's.
#pragma once

#include <functional>
#include <vector>

#include "OvException.h"
#include "OvObject.h"
#include "OvRecord.h"
#include "OvString.h"

// The message of the OvException the load throws, empty when it loads.
// byExchange: through OvObject's load (the exchange), else the object's own.
inline OvString ovTestLoadFailure(OvObject& object, const OvRecord& record, bool byExchange)
{
    try {
        if (byExchange)
            object.OvObject::load(record);
        else
            object.load(record);
    } catch (const OvException& e) {
        return e.getMessage();
    }
    return OvString();
}

// A named change to a stored record, for tables of load cases.
struct OvTestRecordChange {
    const char* name;
    std::function<void(OvRecord&)> change;
};

// The cases every load must pass: the record as saved, and with fields of
// other names before and after its own.
inline std::vector<OvTestRecordChange> ovTestPlainRecordChanges()
{
    return {{"complete", [](OvRecord&) {}},
            {"fields of other names around", [](OvRecord& r) {
                 r.setIntField("a_first", 1);
                 r.setIntField("zz_last", 2);
             }}};
}
