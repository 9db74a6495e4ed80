/*
 * Passes what a query reports on to the OvRsImpl it feeds. Updates, completion and errors go
 * straight through, while a removal is first reduced to the path of its record. Without an m_impl,
 * whatever arrives is dropped.
 */
#include "OvRsQueryListener.h"

#include <utility>

#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvResultSet.h"
#include "OvRsImpl.h"

OvRsQueryListener::OvRsQueryListener(OvResultSet& set) : OvRsQueryListener(set.getImpl(), set.getSession()) {}

OvRsQueryListener::OvRsQueryListener(OvRsImpl* impl, OvDatastoreSession* session)
    : OvQueryListener(session), m_impl(impl)
{
}

// Cancels while this class's part still exists: once the base destructor runs, virtual calls no
// longer reach the handlers here.
OvRsQueryListener::~OvRsQueryListener() { cancel(); }

void OvRsQueryListener::handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>,
                                     bool moreComing)
{
    if (m_impl)
        m_impl->handleUpdate(std::move(record), moreComing);
}

void OvRsQueryListener::handleRemove(std::unique_ptr<OvRecord> record, bool moreComing)
{
    if (!m_impl || !record)
        return;
    bool hasPath = false;
    const OvDsId path = OvDatastoreObject::getRecordPathIfAny(*record, hasPath);
    if (hasPath)
        m_impl->updateStateForRemovedObj(path, moreComing);
}

// Counts as a removal from the set. No moreComing arrives with it, so false is passed on.
void OvRsQueryListener::handleFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges>)
{
    handleRemove(std::move(record), false);
}

void OvRsQueryListener::updatesComplete()
{
    if (m_impl)
        m_impl->updatesComplete();
}

void OvRsQueryListener::handleError()
{
    if (m_impl)
        m_impl->queryError();
}
