// The engine's reconcile change id as stored in the local file database under
// "?recochid": advanced once per engine start, stamped into every saved
// entry. A plain value; its owner's thread.
#pragma once

#include <cstdint>

#include "OvDatabaseStatus.h"
#include "OvObject.h"

class OvDatabase;

class OvFsReconcileChid : public OvObject {
public:
    static constexpr const wchar_t* kKey = L"?recochid";

    OvFsReconcileChid() = default;

    // "chid", required.
    void exchange(OvExchangeContext& context) override;

    // Reads the stored record (no transaction); the value stays as it was
    // when there is none. A record that does not load is a failure (3).
    OvDatabaseStatus loadFromDb(OvDatabase& db);
    OvDatabaseStatus saveToDb(OvDatabase& db) const;

    uint64_t getChid() const { return m_chid; }
    void setChid(uint64_t chid) { m_chid = chid; }

private:
    uint64_t m_chid = 0;
};
