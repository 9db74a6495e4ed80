// A stored request to continue updating the orphan flags of a collection's
// former members: written by a server volume when one batch leaves more to
// do, run and purged by the volume's orphan manager, so the work survives a
// restart. A value; one owner.
#pragma once

#include "OvDatastoreObject.h"
#include "OvDsId.h"

class OvOrphanUpdateRecord : public OvDatastoreObject {
public:
    OvOrphanUpdateRecord();

    // The datastore-object fields, then "dsid_coll" (required on load).
    void exchange(OvExchangeContext& context) override;

    const OvDsId& getCollectionPath() const { return m_collection; }
    void setCollectionPath(const OvDsId& path) { m_collection = path; }

private:
    OvDsId m_collection;
};
