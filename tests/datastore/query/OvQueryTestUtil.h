// Record builders shared by the query tests: datastore-object records with
// memberships, written field by field so the tests see exactly what an
// operator or a query is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvObjectType.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvString.h"

struct OvTestMembership {
    const wchar_t* vectorPath;
    const wchar_t* vectorName;
    bool removed;
    bool writeRemoved; // false: leave "rm" out of the entry
};

// Adds a "vm" map with one entry per membership, keyed "<name>$<path>".
inline void ovAddMemberships(OvRecord& record, const std::vector<OvTestMembership>& memberships)
{
    OvRecordField vm = record.getOrAddField("vm");
    vm.makeRecord();
    OvRecord map(nullptr);
    vm.getSubRecord(map);
    for (const OvTestMembership& m : memberships) {
        OvRecord entry;
        entry.setPathField("vp", OvPath(m.vectorPath));
        entry.setStringField("vn", OvString(m.vectorName));
        entry.setUIntField("rank", 1024);
        if (m.writeRemoved)
            entry.setBoolField("rm", m.removed);
        const OvString key = OvString(m.vectorName) + L"$" + m.vectorPath;
        map.getOrAddField(std::string(key.begin(), key.end()).c_str()).setRecord(entry, OvRecordField::FLAG_KEEP);
    }
}

// A record of a datastore object type with the identifying fields set.
inline OvRecord ovDatastoreRecord(const wchar_t* type, const wchar_t* path, int64_t chid, bool deleted)
{
    OvRecord record;
    record.setObjectType(OvObjectType(type));
    record.setPathField("p", OvPath(path));
    record.setStringField("dn", OvString(L"name"));
    record.setInt64Field("ch", chid);
    record.setBoolField("d", deleted);
    return record;
}
