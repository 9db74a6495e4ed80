// The saved limit of one file cache, an ordinary datastore record at the
// DsId the DsId manager gives the cache's name, kept on this computer (flags
// 12). A value; one owner.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"
#include "OvString.h"

class OvCacheLimit : public OvDatastoreObject {
public:
    // "Cache None", -1.
    OvCacheLimit();
    OvCacheLimit(const OvString& name, int64_t limit);

    // The datastore-object fields, then "name" and "limit".
    void exchange(OvExchangeContext& context) override;

    const OvString& getName() const { return m_name; }
    int64_t getLimit() const { return m_limit; }
    void setLimit(int64_t limit) { m_limit = limit; }

private:
    OvString m_name;
    int64_t m_limit;
};
