/*
 * Forwards the work of a result set to the OvRsImpl that its constructor creates, where the
 * objects, the locking and the listener callbacks live. getObject returns a pointer to an object
 * the set keeps, while copyObject and getRecordCopy give the caller something of its own.
 */
#include "OvResultSet.h"

#include "OvDatastoreObject.h"
#include "OvLog.h"
#include "OvLogManager.h"
#include "OvRecord.h"
#include "OvRsImpl.h"

OvLogger* OvResultSet::s_plog = ovGetLogger(L"datastore.result_set");

OvResultSet::OvResultSet(OvDatastoreSession* session)
{
    OV_LOG(s_plog, 9, L"OvResultSet::OvResultSet");
    m_impl = std::make_unique<OvRsImpl>(this, session);
}

// Defined here because OvRsImpl is a complete type in this place, which destroying it through a
// unique_ptr requires.
OvResultSet::~OvResultSet() = default;

void OvResultSet::addListener(OvResultSetListener* listener) { m_impl->addListener(listener); }

void OvResultSet::removeListener(OvResultSetListener* listener) { m_impl->removeListener(listener); }

OvDatastoreObject* OvResultSet::getObject(const OvPath& path) { return m_impl->getObject(path); }

std::unique_ptr<OvDatastoreObject> OvResultSet::copyObject(const OvPath& path) { return m_impl->copyObject(path); }

std::unique_ptr<OvRecord> OvResultSet::getRecordCopy(const OvPath& path) { return m_impl->getRecordCopy(path); }

int32_t OvResultSet::saveObject(OvDatastoreObject& object) { return m_impl->saveObject(object); }

int32_t OvResultSet::saveRecord(OvRecord& record, OvDatastoreResponseListener* listener, uint32_t flags)
{
    return m_impl->saveRecord(record, listener, flags);
}

void OvResultSet::saveRecordAsync(const OvRecord& record) { m_impl->saveRecordAsync(record); }

int32_t OvResultSet::removeObject(const OvPath& path) { return m_impl->removeObject(path); }

OvDatastoreObject* OvResultSet::waitForObject(std::unique_ptr<OvDatastoreObject> object)
{
    return m_impl->waitForObject(std::move(object));
}

OvRsQueryListener* OvResultSet::getQueryListener() { return m_impl->getQueryListener(); }

OvDatastoreSession* OvResultSet::getSession() { return m_impl->getSession(); }

// The iterator holds just the last path and a started flag, so the set may change between two
// calls.
bool OvRsIterator::next(OvDatastoreObject*& out) { return m_set->getImpl()->nextObject(m_last, m_started, out); }
