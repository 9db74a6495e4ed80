// What the quota and log-request modules share: with each session they keep
// one query open on the signed-in user's records of one type, feeding a
// result set whose changes reach the module on the session's notification
// thread, where the client also starts and stops it.
#pragma once

#include <memory>

#include "OvDatastoreSession.h"
#include "OvDsId.h"
#include "OvObjectType.h"
#include "OvQuery.h"
#include "OvResultSet.h"
#include "OvResultSetListener.h"
#include "OvRsQueryListener.h"
#include "OvSession.h"
#include "OvSessionImpl.h"
#include "OvString.h"
#include "OvTestOp.h"

class OvDatastoreObject;

namespace OVIMPL {

template <class Api>
class OvRecordWatchModule : public Api, public OvResultSetListener {
public:
    using typename Api::OvModuleStatus;

    ~OvRecordWatchModule() override { closeQuery(); }

    OvModuleStatus start(OV::OvSession* session) override
    {
        auto* own = dynamic_cast<OvSessionImpl*>(session);
        if (!own) {
            return Api::OV_MODULE_FOREIGN_SESSION;
        }
        // A start without a stop between (a second session) must not leave
        // the old query feeding a set that is about to go.
        closeQuery();
        m_session = &own->getDatastoreSession();
        m_resultSet = std::make_unique<OvResultSet>(m_session);
        m_resultSet->addListener(this);
        m_ready = false;
        m_query = std::make_unique<OvQuery>(m_session, watchedPath(), 0);
        m_query->setName(queryName());
        m_query->addTypeTestSpec(OvObjectType(watchedType()), nullptr, -1, 0);
        m_query->open(m_resultSet->getQueryListener(), OvQuery::NOTIFY_LIVE | OvQuery::NOTIFY_DELETED_CHANGES,
                      false);
        return Api::OV_MODULE_OK;
    }

    OvModuleStatus stop() override
    {
        closeQuery();
        m_ready = false;
        return Api::OV_MODULE_OK;
    }

    bool isReady() override { return m_ready; }

    void objectAdded(OvDatastoreObject* object, bool) override { handleObject(object); }
    void objectUpdated(OvDatastoreObject* object, bool) override { handleObject(object); }

protected:
    virtual OvString queryName() const = 0;
    virtual OvDsId watchedPath() const = 0;
    virtual OvString watchedType() const = 0;
    virtual void handleObject(OvDatastoreObject* object) = 0;

    OvDatastoreSession* m_session = nullptr;
    std::unique_ptr<OvResultSet> m_resultSet;
    bool m_ready = false;

private:
    // The result set goes with the query: it reads through the session's
    // datastore session, which ends with the session, possibly before the
    // module is deleted.
    void closeQuery()
    {
        if (m_query) {
            m_query->close();
            m_query.reset();
        }
        if (m_resultSet) {
            m_resultSet->removeListener(this);
            m_resultSet.reset();
        }
        m_session = nullptr;
    }

    std::unique_ptr<OvQuery> m_query;
};

} // namespace OVIMPL
