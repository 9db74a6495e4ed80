// Counts the matches of a query and drops them; getQueryResultCount runs
// queries through it.
#pragma once

#include <cstdint>

#include "OvDatabaseListener.h"

class OvResultCountListener : public OvDatabaseListener {
public:
    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override;

    int32_t getCount() const { return m_count; }

private:
    int32_t m_count = 0;
};
