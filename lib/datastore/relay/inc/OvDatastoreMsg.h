// Body of "SaveObject" requests and of the get, save, remove and counter
// replies of the relay protocol: the caller's identity, a record (may be
// none), a volume status and save flags. Owns its record.
#pragma once

#include <cstdint>
#include <memory>

#include "OvAuthToken.h"
#include "OvObject.h"

class OvDatastoreObject;
class OvRecord;

class OvDatastoreMsg : public OvObject {
public:
    // Fresh token, no record, status 0, flags 0.
    OvDatastoreMsg();
    // Request form: the token and the record are copied, status 0.
    OvDatastoreMsg(const OvAuthToken& token, const OvRecord& record, uint32_t flags);
    // Reply form: the object's record is taken and the object deleted (null:
    // no record); the token stays fresh but for user id 0xFFFFFFFF.
    OvDatastoreMsg(std::unique_ptr<OvDatastoreObject> object, uint32_t status, uint32_t flags);
    ~OvDatastoreMsg() override;

    // "authtok", "DsObjRec" (packed, null allowed), "status", "flags"; all
    // required on load.
    void exchange(OvExchangeContext& context) override;

    const OvAuthToken& getAuthToken() const { return m_token; }
    void setAuthToken(const OvAuthToken& token) { m_token = token; }
    const OvRecord* getRecord() const { return m_record.get(); }
    // Hands the record over; the message keeps none.
    std::unique_ptr<OvRecord> takeRecord() { return std::move(m_record); }
    void setRecord(std::unique_ptr<OvRecord> record);
    uint32_t getStatus() const { return m_status; }
    void setStatus(uint32_t status) { m_status = status; }
    uint32_t getFlags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }

private:
    OvAuthToken m_token;
    std::unique_ptr<OvRecord> m_record;
    uint32_t m_status = 0;
    uint32_t m_flags = 0;
};
