// Body of "QueryResult" (one callback of a remote query's listener, sent
// under the query's id) and of the "QueryResultCount" reply (kind 8 with the
// status and the count). Owns its record and changes. The kinds are
// OvRelayProtocol::ResultKind.
#pragma once

#include <cstdint>
#include <memory>

#include "OvObject.h"
#include "OvPath.h"

class OvRecord;
class OvRecordChanges;

class OvRemoteQueryResult : public OvObject {
public:
    static constexpr uint32_t kNoCount = 0xFFFFFFFF;

    // Kind 0, nothing else set.
    OvRemoteQueryResult();
    explicit OvRemoteQueryResult(int32_t kind);
    // The change id is read from the record's "ch" when a record is given; a
    // record without one throws OvRecordException.
    OvRemoteQueryResult(int32_t kind, std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                        bool moreComing);
    ~OvRemoteQueryResult() override;

    // "DsObjRec" (packed, null allowed), "type", "moreComing", "changes"
    // (nested, null allowed), "path", "chid" are required on load; "status"
    // (default 0) and "res_count" (default 0xFFFFFFFF) are written only once
    // they differ.
    void exchange(OvExchangeContext& context) override;

    int32_t getKind() const { return m_kind; }
    const OvRecord* getRecord() const { return m_record.get(); }
    OvRecord* getRecord() { return m_record.get(); }
    std::unique_ptr<OvRecord> takeRecord();
    const OvRecordChanges* getChanges() const { return m_changes.get(); }
    std::unique_ptr<OvRecordChanges> takeChanges();
    bool getMoreComing() const { return m_moreComing; }
    void setMoreComing(bool moreComing) { m_moreComing = moreComing; }
    const OvPath& getPath() const { return m_path; }
    void setPath(const OvPath& path) { m_path = path; }
    int64_t getChid() const { return m_chid; }
    void setChid(int64_t chid) { m_chid = chid; }
    uint32_t getStatus() const { return m_status; }
    void setStatus(uint32_t status) { m_status = status; }
    uint32_t getResultCount() const { return m_resCount; }
    void setResultCount(uint32_t count) { m_resCount = count; }

private:
    std::unique_ptr<OvRecord> m_record;
    int32_t m_kind = 0;
    bool m_moreComing = false;
    std::unique_ptr<OvRecordChanges> m_changes;
    OvPath m_path;
    int64_t m_chid = 0;
    uint32_t m_status = 0;
    uint32_t m_resCount = kNoCount;
};
