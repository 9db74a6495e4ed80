// Body of the "OpenQuery", "ExecuteQuery" and "QueryResultCount" requests:
// a query (may be none) with the caller's identity. Owns its query.
#pragma once

#include <memory>

#include "OvAuthToken.h"
#include "OvObject.h"

class OvQuery;

class OvQueryMsg : public OvObject {
public:
    OvQueryMsg();
    // Takes the query; the token is copied.
    OvQueryMsg(std::unique_ptr<OvQuery> query, const OvAuthToken& token);
    ~OvQueryMsg() override;

    // "query" (nested, null allowed), "authtok"; both required on load.
    void exchange(OvExchangeContext& context) override;

    const OvQuery* getQuery() const { return m_query.get(); }
    std::unique_ptr<OvQuery> takeQuery();
    const OvAuthToken& getAuthToken() const { return m_token; }

private:
    std::unique_ptr<OvQuery> m_query;
    OvAuthToken m_token;
};
