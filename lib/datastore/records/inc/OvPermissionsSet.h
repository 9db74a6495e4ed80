// A small permission table carried by collections and sharing records: a
// mask per named kind of member (an object type name such as "filefolder",
// or "comments") and a mask for the collection itself. A value.
#pragma once

#include <cstdint>
#include <map>

#include "OvObject.h"
#include "OvString.h"

class OvRecord;

class OvPermissionsSet : public OvObject {
public:
    OvPermissionsSet();
    OvPermissionsSet(const OvPermissionsSet& other);
    // Empties the map, then copies the other's map and col_perms.
    OvPermissionsSet& operator=(const OvPermissionsSet& other);

    // "map" (a sub-record of unsigned masks, always written; absent fails
    // the load with status 2, unreadable or holding a non-integer entry with
    // status 1, leaving the map empty), then "col_perms" (required).
    void exchange(OvExchangeContext& context) override;

    void setPerm(const OvString& key, uint32_t mask) { m_map[key] = mask; }
    // True and the key's mask when present.
    bool getPerm(const OvString& key, uint32_t& mask) const;
    // Inserts or overwrites every entry of other, then takes its col_perms.
    void copyEntriesFrom(const OvPermissionsSet& other);

    const std::map<OvString, uint32_t>& getMap() const { return m_map; }
    uint32_t getColPerms() const { return m_colPerms; }
    void setColPerms(uint32_t mask) { m_colPerms = mask; }

    // Same entry count and col_perms, and every key of this set present in
    // the other with the same mask.
    bool operator==(const OvPermissionsSet& other) const;
    bool operator!=(const OvPermissionsSet& other) const { return !(*this == other); }

private:
    std::map<OvString, uint32_t> m_map;
    uint32_t m_colPerms;
};

// Permission sets by key, as collections and update requests carry them.
using OvPermSetMap = std::map<OvString, OvPermissionsSet>;

// The permission-set map layout shared by collections and update requests:
// "permset_map", one field per key holding the set. Reading empties the map and leaves it
// empty when the field is absent, no sub-record or holds an entry that is
// not a permission set; never throws.
void ovLoadPermSetMap(const OvRecord& record, OvPermSetMap& map);
// Written when the field exists or the map is not empty.
void ovSavePermSetMap(OvRecord& record, const OvPermSetMap& map);
