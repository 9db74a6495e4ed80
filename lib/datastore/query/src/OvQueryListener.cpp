/*
 * Turns a query's notifications into tasks that later call the listener's handlers. Each post
 * method wraps its arguments in a task and adds it to the listener's task group; when the task
 * executes, it logs a line if that level is enabled and calls the matching handler. Handlers that
 * receive a record load it through loadObject and pass the result to the overload taking a
 * datastore object, which does nothing here. Cancelling or destroying the listener closes the
 * query held in m_query.
 */
#include "OvQueryListener.h"

#include <exception>

#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvTask.h"
#include "OvTaskGroup.h"

namespace {

OvLogger* s_pperf = ovGetLogger(L"perf.datastore.query");

// One callback of a query listener. Holds the listener (not owned), the
// query's name at the time of the notification and the arguments, which it
// owns until it hands them on; a task that never runs frees them.
class OvQueryCallbackTask : public OvTask {
public:
    OvQueryCallbackTask(OvQueryListener* listener, const OvString& queryName, const wchar_t* label, int perfLevel)
        : OvTask(listener->getPriority(), listener->getTaskGroup()->getManager()), m_listener(listener),
          m_queryName(queryName), m_label(label), m_perfLevel(perfLevel)
    {
    }

    void execute() override
    {
        // Logging has to come before deliver, which moves the record out of the task: afterwards
        // recordPath would find a null record and the path would be missing from the line.
        if (OV_LOG_ENABLED(s_pperf, m_perfLevel))
            OV_LOG_NOPOS(s_pperf, m_perfLevel, m_queryName << m_label << recordPath());
        deliver(*m_listener);
    }

protected:
    // Implementations move their arguments into the handler, so a task can deliver them only once.
    virtual void deliver(OvQueryListener& listener) = 0;
    // The " p" text of a record-carrying task; nothing for a record without
    // a path.
    virtual OvString recordPath() const { return OvString(); }

    // The blank goes in front so that the pieces join up: query "q", label " handleUpdate" and
    // path "/a" log as "q handleUpdate /a". A null record or an empty path adds nothing, not even
    // the blank.
    static OvString pathOf(const OvRecord* record)
    {
        OvPath path;
        if (record)
            record->getPathField("p", path);
        return path.getPath().empty() ? OvString() : L" " + path.getPath();
    }

private:
    // A plain pointer that does not keep the listener alive: the listener has to exist until its
    // last task has run or been dropped.
    OvQueryListener* m_listener;
    OvString m_queryName;
    // Stored without copying the text, so the text must outlive the task; the string literals
    // passed in this code last as long as the program.
    const wchar_t* m_label;
    int m_perfLevel;
};

class OvUpdateObjectTask : public OvQueryCallbackTask {
public:
    OvUpdateObjectTask(OvQueryListener* l, const OvString& name, std::unique_ptr<OvRecord> record,
                       std::unique_ptr<OvRecordChanges> changes, bool moreComing)
        : OvQueryCallbackTask(l, name, L" handleUpdate", 9), m_record(std::move(record)),
          m_changes(std::move(changes)), m_moreComing(moreComing)
    {
    }

private:
    // The type of m_record selects the overload taking a record, the one that loads the object
    // before going on to the object overload.
    void deliver(OvQueryListener& l) override { l.handleUpdate(std::move(m_record), std::move(m_changes), m_moreComing); }
    OvString recordPath() const override { return pathOf(m_record.get()); }

    std::unique_ptr<OvRecord> m_record;
    std::unique_ptr<OvRecordChanges> m_changes;
    bool m_moreComing;
};

class OvFailTestSpecTask : public OvQueryCallbackTask {
public:
    OvFailTestSpecTask(OvQueryListener* l, const OvString& name, std::unique_ptr<OvRecord> record,
                       std::unique_ptr<OvRecordChanges> changes)
        : OvQueryCallbackTask(l, name, L" handleFailTestSpec", 9), m_record(std::move(record)),
          m_changes(std::move(changes))
    {
    }

private:
    void deliver(OvQueryListener& l) override { l.handleFailTestSpec(std::move(m_record), std::move(m_changes)); }
    OvString recordPath() const override { return pathOf(m_record.get()); }

    std::unique_ptr<OvRecord> m_record;
    std::unique_ptr<OvRecordChanges> m_changes;
};

class OvRemoveObjectTask : public OvQueryCallbackTask {
public:
    OvRemoveObjectTask(OvQueryListener* l, const OvString& name, std::unique_ptr<OvRecord> record, bool moreComing)
        : OvQueryCallbackTask(l, name, L" handleRemove", 9), m_record(std::move(record)), m_moreComing(moreComing)
    {
    }

private:
    void deliver(OvQueryListener& l) override { l.handleRemove(std::move(m_record), m_moreComing); }
    OvString recordPath() const override { return pathOf(m_record.get()); }

    std::unique_ptr<OvRecord> m_record;
    bool m_moreComing;
};

// Keeps its own copy of the path, since the task runs after the posting call has returned. It does
// not override recordPath, so its log line shows only the query name and the label.
class OvAccessRevokedTask : public OvQueryCallbackTask {
public:
    OvAccessRevokedTask(OvQueryListener* l, const OvString& name, const OvPath& path, int64_t chid, bool moreComing)
        : OvQueryCallbackTask(l, name, L" handleAccessRevoked", 9), m_path(path), m_chid(chid),
          m_moreComing(moreComing)
    {
    }

private:
    void deliver(OvQueryListener& l) override { l.handleAccessRevoked(m_path, m_chid, m_moreComing); }

    OvPath m_path;
    int64_t m_chid;
    bool m_moreComing;
};

// The four callbacks without arguments.
class OvEventTask : public OvQueryCallbackTask {
public:
    using Slot = void (OvQueryListener::*)();
    // Label and slot are independent arguments, so a caller must pass a matching pair or the log
    // will name the wrong callback. Calling through a pointer to a virtual member still picks the
    // override of the listener's actual class.
    OvEventTask(OvQueryListener* l, const OvString& name, const wchar_t* label, int perfLevel, Slot slot)
        : OvQueryCallbackTask(l, name, label, perfLevel), m_slot(slot)
    {
    }

private:
    void deliver(OvQueryListener& l) override { (l.*m_slot)(); }

    Slot m_slot;
};

// Every post method goes through here, which puts all callbacks into the one group that
// startDispatch starts.
void addTo(OvQueryListener& listener, OvTask* task) { listener.getTaskGroup()->addTask(task); }

} // namespace

OvQueryListener::OvQueryListener(OvTaskManagerProvider* session) : OvResponseListener(session, false) {}

// The query pointer is loaded once into a local, so the null test and the call use the same value.
// The base cancel runs in either case and covers a listener that has no query.
void OvQueryListener::cancel()
{
    if (OvQuery* query = m_query.load())
        query->close(); // unbinds, which cancels this listener's group too
    OvResponseListener::cancel();
}

OvQueryListener::~OvQueryListener()
{
    // Destructors are noexcept by default, so an exception escaping from close would terminate the
    // program. The members of a derived class are already destroyed at this point; callbacks that
    // use them must have ended earlier.
    try {
        if (OvQuery* query = m_query.load())
            query->close();
    } catch (...) {
        // a listener going away must not take its owner down with it
    }
}

void OvQueryListener::startDispatch() { getTaskGroup()->start(); }

// The default drops the notification: the object and the changes are freed when their unnamed
// parameters go out of scope.
void OvQueryListener::handleUpdate(std::unique_ptr<OvDatastoreObject>, std::unique_ptr<OvRecordChanges>, bool) {}

void OvQueryListener::handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                                   bool moreComing)
{
    // When the record does not load, its changes are freed and moreComing is not passed on either,
    // so the object overload sees nothing at all of that notification.
    if (std::unique_ptr<OvDatastoreObject> object = loadObject(std::move(record), L"handleUpdate"))
        handleUpdate(std::move(object), std::move(changes), moreComing);
}

void OvQueryListener::handleRemove(std::unique_ptr<OvDatastoreObject>, bool) {}

void OvQueryListener::handleRemove(std::unique_ptr<OvRecord> record, bool moreComing)
{
    // A removal needs a loadable record too, because the object overload receives the removed
    // object and not just its path.
    if (std::unique_ptr<OvDatastoreObject> object = loadObject(std::move(record), L"handleRemove"))
        handleRemove(std::move(object), moreComing);
}

void OvQueryListener::handleAccessRevoked(const OvPath&, int64_t, bool) {}

void OvQueryListener::handleFailTestSpec(std::unique_ptr<OvDatastoreObject>, std::unique_ptr<OvRecordChanges>) {}

void OvQueryListener::handleFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes)
{
    if (std::unique_ptr<OvDatastoreObject> object = loadObject(std::move(record), L"handleFailTestSpec"))
        handleFailTestSpec(std::move(object), std::move(changes));
}

// Consumes the record in every case. A null result tells the caller to skip the callback; a null
// record gives it without a log line, the other skips are logged at level 5.
std::unique_ptr<OvDatastoreObject> OvQueryListener::loadObject(std::unique_ptr<OvRecord> record,
                                                               const wchar_t* callback)
{
    if (!record)
        return nullptr;
    // The record may come from a peer or a damaged file: one that does not
    // load as its object (a required field missing, an unknown type, bad
    // data) is skipped, never allowed to end the process from a worker.
    OvPath path;
    // The path is wanted only for the messages below and must be read now, because
    // createFromRecord takes the record away. A failure here is swallowed so that the load is
    // still tried.
    try {
        record->getPathField("p", path);
    } catch (...) {
    }
    try {
        std::unique_ptr<OvDatastoreObject> object = OvDatastoreObject::createFromRecord(std::move(record));
        if (!object)
            OV_LOG(OvQuery::s_plog, 5, callback << L": record at " << path << L" skipped, it is not a datastore object");
        return object;
    } catch (const OvException& e) {
        OV_LOG(OvQuery::s_plog, 5, callback << L": record at " << path << L" skipped, it does not load: " << e);
    } catch (const std::exception& e) {
        OV_LOG(OvQuery::s_plog, 5, callback << L": record at " << path << L" skipped, it does not load: "
                                            << ovWiden(e.what()));
    }
    return nullptr;
}

// The caller gives up the record and the changes at once; from here on the task owns them until
// its handler takes them.
void OvQueryListener::postUpdate(const OvString& queryName, std::unique_ptr<OvRecord> record,
                                 std::unique_ptr<OvRecordChanges> changes, bool moreComing)
{
    addTo(*this, new OvUpdateObjectTask(this, queryName, std::move(record), std::move(changes), moreComing));
}

void OvQueryListener::postFailTestSpec(const OvString& queryName, std::unique_ptr<OvRecord> record,
                                       std::unique_ptr<OvRecordChanges> changes)
{
    addTo(*this, new OvFailTestSpecTask(this, queryName, std::move(record), std::move(changes)));
}

void OvQueryListener::postRemove(const OvString& queryName, std::unique_ptr<OvRecord> record, bool moreComing)
{
    addTo(*this, new OvRemoveObjectTask(this, queryName, std::move(record), moreComing));
}

void OvQueryListener::postAccessRevoked(const OvString& queryName, const OvPath& path, int64_t chid, bool moreComing)
{
    addTo(*this, new OvAccessRevokedTask(this, queryName, path, chid, moreComing));
}

void OvQueryListener::postAclUpdate(const OvString& queryName)
{
    addTo(*this, new OvEventTask(this, queryName, L" handleAclUpdate", 9, &OvQueryListener::handleAclUpdate));
}

void OvQueryListener::postReopening(const OvString& queryName)
{
    addTo(*this, new OvEventTask(this, queryName, L" handleReopening", 9, &OvQueryListener::handleReopening));
}

void OvQueryListener::postError(const OvString& queryName)
{
    addTo(*this, new OvEventTask(this, queryName, L" handleError", 9, &OvQueryListener::handleError));
}

// Uses log level 7 where the other callbacks use 9, so a log setting can tell the end of a batch
// from the single notifications.
void OvQueryListener::postUpdatesComplete(const OvString& queryName)
{
    addTo(*this, new OvEventTask(this, queryName, L" updatesComplete", 7, &OvQueryListener::updatesComplete));
}
