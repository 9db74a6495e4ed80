// Where a file group gets the two numbers of a new file key (the issuing
// volume's id and a counter unique among all keys). The key manager, which
// needs datastore sessions, lives above the records and registers a maker
// here; the first key asked for creates it. Any thread.
#pragma once

#include <cstdint>

#include "OvPath.h"

class OvFileKeySource {
public:
    virtual ~OvFileKeySource() = default;

    // True with a fresh volume id and counter for a version of the group at
    // dsid; false (both 0) when none can be made.
    virtual bool generateKeyArgs(const OvPath& dsid, uint32_t& volumeId, int64_t& counter) = 0;

    // The source, made by the registered maker on first use; null when no
    // maker is registered.
    static OvFileKeySource* get();
    // The maker returns a source that lives until the process ends. Returns
    // the maker it replaces; a replaced maker's source is no longer used.
    using Maker = OvFileKeySource* (*)();
    static Maker setMaker(Maker maker);
};
