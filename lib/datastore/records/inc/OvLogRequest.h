// The service's request that a client upload its log files: the workspace
// (computer) whose log is wanted and whether audit files go with it. The
// client marks it pending once the log has been sent.
#pragma once

#include "OvDatastoreObject.h"
#include "OvString.h"

class OvLogRequest : public OvDatastoreObject {
public:
    OvLogRequest();

    // The datastore-object fields, then "workspaceId" (required), "pending"
    // and "auditToo" (false when absent, not written while absent and false).
    void exchange(OvExchangeContext& context) override;

    const OvString& getWorkspaceId() const { return m_workspaceId; }
    void setWorkspaceId(const OvString& id) { m_workspaceId = id; }
    bool isPending() const { return m_pending; }
    void setPending(bool pending) { m_pending = pending; }
    bool isAuditToo() const { return m_auditToo; }
    void setAuditToo(bool auditToo) { m_auditToo = auditToo; }

private:
    OvString m_workspaceId;
    bool m_pending;
    bool m_auditToo;
};
