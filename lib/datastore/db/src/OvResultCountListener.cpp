/*
 * Counts a query's matches, freeing each record unread.
 */
#include "OvResultCountListener.h"

#include "OvRecord.h"

void OvResultCountListener::handleRecord(OvQuery&, std::unique_ptr<OvRecord>)
{
    ++m_count;
}
