// What a query needs of the datastore session it runs on: the session hands
// the query to the volume that holds its path, and lends its task manager to
// the query's listener. Implemented by the datastore session.
#pragma once

#include <cstdint>

#include "OvTaskManagerProvider.h"

class OvQuery;

class OvQuerySession : public OvTaskManagerProvider {
public:
    // Volume statuses: 0 success, 1 not found, 3 failure.
    virtual int32_t openQuery(OvQuery& query) = 0;
    virtual int32_t executeQuery(OvQuery& query) = 0;
    virtual void closeQuery(OvQuery& query) = 0;
    virtual int32_t getQueryResultCount(OvQuery& query, int32_t& count) = 0;
};
