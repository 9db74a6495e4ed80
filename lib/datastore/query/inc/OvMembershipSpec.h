// The membership restriction of a query's test spec: the collection that owns
// a reference vector, the vector's name (empty: any vector of the collection)
// and whether the selection reaches below the direct members. The derived
// child, recursive-child and parent specs say from which side the vector is
// named. A value carried inside the query's record.
#pragma once

#include "OvDsId.h"
#include "OvObject.h"
#include "OvString.h"

class OvMembershipSpec : public OvObject {
public:
    OvMembershipSpec();
    OvMembershipSpec(const OvDsId& vecId, const wchar_t* vecName, bool recursive);

    // "vec_id", "vec_name", "recursive": all required on load.
    void exchange(OvExchangeContext& context) override;

    const OvDsId& getVecId() const { return m_vecId; }
    const OvString& getVecName() const { return m_vecName; }
    bool isRecursive() const { return m_recursive; }

private:
    OvDsId m_vecId;
    OvString m_vecName;
    bool m_recursive;
};
