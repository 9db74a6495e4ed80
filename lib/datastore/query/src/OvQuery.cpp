/*
 * Represents a query: a path, a change id floor and a list of test specs, run through a session
 * with results delivered to a listener. A run starts only from the closed state: open binds the
 * listener and lasts until close, while execute binds, runs and returns to closed in one call.
 * During a run testRecord decides whether a record matches, and the handle and notify methods post
 * events to the bound listener. m_lock guards the shared members; matching reads some of them
 * unlocked and relies on them staying fixed meanwhile.
 */
#include "OvQuery.h"

#include <cstdio>
#include <exception>
#include <thread>

#include <ace/Guard_T.h>

#include "OvChildSpec.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvMembershipSpec.h"
#include "OvObjectFactory.h"
#include "OvQueryListener.h"
#include "OvQuerySession.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRecordDump.h"
#include "OvRecordExchangeT.h"
#include "OvRecursiveChildSpec.h"
#include "OvRecursiveMembershipQueryTester.h"
#include "OvTestOp.h"
#include "OvUtf8.h"

OvLogger* OvQuery::s_plog = ovGetLogger(L"datastore.query");

namespace {

OvObjectFactoryT<OvQuery> s_queryFactory(L"OvQuery", L"OvObject");
OvObjectFactoryT<OvQuery::TestSpec> s_specFactory(L"OvQuery::TestSpec", L"OvObject");

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

const wchar_t* const kNotClosedRun = L"Cannot execute query when is not closed.";
const wchar_t* const kRecursiveWithoutTester =
    L"recursive membership tester not provided for query with recursive child spec";

// List element names: the index as ten decimal digits.
std::string listFieldName(size_t index)
{
    // Zero padding keeps text order equal to index order: 9 becomes "0000000009" and sorts before
    // "0000000010", whereas a bare "10" would sort before "9".
    char name[16];
    std::snprintf(name, sizeof name, "%010zu", index);
    return name;
}

} // namespace

// ---------------------------------------------------------------- TestSpec

OvQuery::TestSpec::TestSpec() = default;

OvQuery::TestSpec::TestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp,
                            std::unique_ptr<OvMembershipSpec> memberSpec, const char* orderByField, bool ascending,
                            int32_t resmax, int32_t resfirst)
    : m_type(type), m_testop(std::move(testOp)), m_memberSpec(std::move(memberSpec)),
      m_orderByFld(orderByField ? orderByField : ""), m_orderAscend(ascending), m_resmax(resmax),
      m_resfirst(resfirst)
{
}

OvQuery::TestSpec::TestSpec(const TestSpec& other) : OvObject()
{
    *this = other;
}

OvQuery::TestSpec& OvQuery::TestSpec::operator=(const TestSpec& other)
{
    if (this == &other)
        return *this;
    // Through a record, so operator and membership spec are deep copies of
    // exactly what travels.
    OvRecord record;
    other.save(record);
    // Loading into a temporary leaves *this unchanged if save or load throws; the final move
    // cannot throw.
    TestSpec copy;
    copy.load(record);
    *this = std::move(copy);
    return *this;
}

// A std::vector that grows moves its elements only if the move constructor cannot throw; otherwise
// it copies them, which here would mean a trip through a record for each spec.
OvQuery::TestSpec::TestSpec(TestSpec&& other) noexcept = default;
OvQuery::TestSpec& OvQuery::TestSpec::operator=(TestSpec&& other) noexcept = default;
OvQuery::TestSpec::~TestSpec() = default;

void OvQuery::TestSpec::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecord& record = *context.record;
    if (context.isLoad()) {
        OvString typeText;
        const uint8_t status = record.getStringField("type", typeText);
        // Loading insists on a type, because testRecord checks every record against it first.
        if (status != OvRecord::kFieldRead)
            ovThrowExchangeFailure("type", status);
        m_type.parse(typeText);
    } else {
        record.setStringField("type", m_type.getText(), OvRecordField::FLAG_KEEP);
    }
    OvTestOp::exchangeOp(m_testop, "testop", context);
    OvRecordExchangeT<int32_t>::exchange(m_resmax, "resmax", context);
    OvRecordExchangeT<int32_t>::exchange(m_resfirst, "resfirst", context);
    OvRecordExchangeT<std::unique_ptr<OvMembershipSpec>>::exchange(m_memberSpec, "member_spec", context);
    if (context.isLoad()) {
        // Unlike the type, the order field is optional: a failed read means no ordering, and
        // clearing removes any value held before the load.
        if (record.getStringField("order_by_fld", m_orderByFld) != OvRecord::kFieldRead)
            m_orderByFld.clear();
    } else if (!m_orderByFld.empty() || record.findField("order_by_fld").isValid()) {
        // Also written when empty if the record already has the field, so a value from an earlier
        // save does not survive.
        record.setStringField("order_by_fld", m_orderByFld);
    }
    OvRecordExchangeT<bool>::exchangeDefault(m_orderAscend, "order_ascend", true, context);
}

// All conditions must hold, tried in the order type, membership, test operator; the first that
// fails ends the test. A member spec that is neither a recursive child spec nor a child spec adds
// no condition here, and a null test operator passes.
bool OvQuery::TestSpec::testRecord(OvRecursiveMembershipQueryTester* tester, const OvRecord& record) const
{
    const OvObjectType& recordType = record.getObjectType();
    if (!recordType.isA(m_type)) {
        OV_LOG_NOPOS(s_plog, 9, L"testRecord: incorrect otype");
        return false;
    }
    if (const auto* recursive = dynamic_cast<const OvRecursiveChildSpec*>(m_memberSpec.get())) {
        // Descent cannot be decided without a tester, so the caller gets an exception instead of a
        // misleading mismatch.
        if (!tester) {
            OV_LOG(s_plog, 5, kRecursiveWithoutTester);
            OV_THROW(OvQueryException(kRecursiveWithoutTester));
        }
        if (!tester->isDescendentOf(record, recursive->getVecId())) {
            OV_LOG_NOPOS(s_plog, 9, L"testRecord: failed recursive childspec");
            return false;
        }
    } else if (const auto* child = dynamic_cast<const OvChildSpec*>(m_memberSpec.get())) {
        if (!child->testMembership(record)) {
            OV_LOG_NOPOS(s_plog, 9, L"testRecord: failed childspec");
            return false;
        }
    }
    if (m_testop && !m_testop->test(record)) {
        OV_LOG_NOPOS(s_plog, 9, L"testRecord: failed test op");
        return false;
    }
    OV_LOG_NOPOS(s_plog, 9, L"testRecord(): spec otype " << m_type << L", record otype " << recordType
                                << L", record otype is subtype of spec otype: " << true);
    return true;
}

bool OvQuery::TestSpec::isFull(int32_t count) const
{
    // An m_resmax of -1 means no limit. Matches skipped ahead of the window are part of count, so
    // the window ends at first plus max.
    return m_resmax != -1 && count >= m_resfirst + m_resmax;
}

// Hands out a pointer into the query's own list and takes no lock, so the list must not change
// while the iterator or a returned spec is in use. At the end, spec is left as it was.
bool OvQuery::TestSpecIterator::next(const TestSpec*& spec)
{
    if (m_position >= m_query.m_testSpecs.size())
        return false;
    spec = &m_query.m_testSpecs[m_position++];
    return true;
}

// ---------------------------------------------------------------- construction

OvQuery::OvQuery(OvQuerySession* session) : m_session(session), m_notifyMask(3), m_chidMin(0) {}

OvQuery::OvQuery(OvQuerySession* session, OvPath path, int64_t chidMin)
    : m_session(session), m_notifyMask(0), m_chidMin(chidMin), m_path(std::move(path))
{
}

// Copies through a record, so only what exchange handles carries over. Session, listener and auth
// token do not, and the copy needs setSession before it can run.
OvQuery::OvQuery(const OvQuery& other) : OvObject(), m_session(nullptr), m_notifyMask(3), m_chidMin(0)
{
    OvRecord record;
    other.save(record);
    load(record);
}

// A bound listener holds a pointer to this query, and close clears it before the object goes away.
OvQuery::~OvQuery()
{
    try {
        close();
    } catch (...) {
        // destruction must not throw; close already logged what it could
    }
}

void OvQuery::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    Guard guard(m_lock);
    OvRecordExchangeT<uint32_t>::exchange(m_notifyMask, "notify_mask", context);
    OvRecordExchangeT<int64_t>::exchange(m_chidMin, "chid_min", context);
    OvRecordExchangeT<bool>::exchange(m_ignoreChidMin, "ignore_chid_min", context);

    OvRecord& record = *context.record;
    if (!context.isLoad()) {
        OvRecord specs;
        for (size_t i = 0; i < m_testSpecs.size(); ++i)
            specs.getOrAddField(listFieldName(i).c_str()).setObject(m_testSpecs[i], OvRecordField::FLAG_KEEP);
        // Two specs are stored as "0000000000" and "0000000001", followed by this null entry
        // "0000000002", which tells the load loop where to stop.
        specs.getOrAddField(listFieldName(m_testSpecs.size()).c_str()).setValue(OvValue(), OvRecordField::FLAG_KEEP);
        record.getOrAddField("test_specs").setRecord(specs, OvRecordField::FLAG_KEEP);
    } else {
        OvRecord specs(nullptr);
        const uint8_t status = record.getRecordField("test_specs", specs);
        if (status != OvRecord::kFieldRead)
            ovThrowExchangeFailure("test_specs", status);
        m_testSpecs.clear();
        for (size_t i = 0;; ++i) {
            const OvRecordField entry = specs.findField(listFieldName(i).c_str());
            if (!entry.isValid() || entry.getType() == OvValue::TYPE_NULL)
                break;
            TestSpec spec;
            try {
                if (!entry.loadObject(spec))
                    break;
            } catch (const OvException&) {
                break; // a spec this process cannot read ends the list
            }
            m_testSpecs.push_back(std::move(spec));
        }
    }

    OvRecordExchangeT<OvPath>::exchange(m_path, "path", context);
    OvRecordExchangeT<uint32_t>::exchange(m_id, "id", context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_name, "name", OvString(), context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_hints, "hints", OvString(), context);
}

// ---------------------------------------------------------------- configuration

void OvQuery::requireClosed(const wchar_t* message) const
{
    // Callers must already hold m_lock; otherwise the state could change between this check and
    // the write it protects.
    if (m_state != STATE_CLOSED)
        OV_THROW(OvQueryException(message));
}

void OvQuery::setPath(const OvPath& path)
{
    Guard guard(m_lock);
    requireClosed(L"Cannot change path while query is not closed.");
    m_path = path;
}

// Unlike setPath, this works in any state, for example while a run is being opened.
// testRecordFields reads m_path without the lock, so the change has to be made before records are
// matched.
void OvQuery::resolvePath(const OvPath& path)
{
    Guard guard(m_lock);
    m_path = path;
}

void OvQuery::setChidMin(int64_t chidMin, bool ignore)
{
    Guard guard(m_lock);
    requireClosed(L"Cannot change change id while query is not closed.");
    m_chidMin = chidMin;
    m_ignoreChidMin = ignore;
}

void OvQuery::setSession(OvQuerySession* session)
{
    Guard guard(m_lock);
    requireClosed(L"Cannot change session while query is not closed.");
    m_session = session;
}

void OvQuery::addTestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp,
                          std::unique_ptr<OvMembershipSpec> memberSpec, const char* orderByField, bool ascending,
                          int32_t resmax, int32_t resfirst)
{
    Guard guard(m_lock);
    requireClosed(L"Cannot change tests while query is not closed.");
    m_testSpecs.emplace_back(type, std::move(testOp), std::move(memberSpec), orderByField, ascending, resmax, resfirst);
}

void OvQuery::addTypeTestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp, int32_t resmax,
                              int32_t resfirst)
{
    addTestSpec(type, std::move(testOp), nullptr, "", true, resmax, resfirst);
}

void OvQuery::clearResultWindows()
{
    Guard guard(m_lock);
    requireClosed(L"Cannot change tests while query is not closed.");
    for (TestSpec& spec : m_testSpecs)
        spec.clearWindow();
}

// Gives a spec only if it is the sole one and has both an order field and a limit; with several
// specs no single order and window describes the whole result. The pointer refers into m_testSpecs
// and is valid only while that list is unchanged.
const OvQuery::TestSpec* OvQuery::getOrderedWindowSpec() const
{
    Guard guard(m_lock);
    if (m_testSpecs.size() != 1)
        return nullptr;
    const TestSpec& spec = m_testSpecs.front();
    return !spec.getOrderByField().empty() && spec.getResMax() != -1 ? &spec : nullptr;
}

void OvQuery::setHints(const wchar_t* hints)
{
    Guard guard(m_lock);
    m_hints = hints ? hints : L"";
}

void OvQuery::setId(uint32_t id)
{
    Guard guard(m_lock);
    m_id = id;
}

void OvQuery::setName(const OvString& name)
{
    Guard guard(m_lock);
    m_name = name;
}

void OvQuery::setAuthToken(const OvAuthToken& token)
{
    Guard guard(m_lock);
    m_authToken = token;
}

OvPath OvQuery::getPath() const
{
    Guard guard(m_lock);
    return m_path;
}

int64_t OvQuery::getChidMin() const
{
    Guard guard(m_lock);
    return m_chidMin;
}

bool OvQuery::getIgnoreChidMin() const
{
    Guard guard(m_lock);
    return m_ignoreChidMin;
}

uint32_t OvQuery::getId() const
{
    Guard guard(m_lock);
    return m_id;
}

uint32_t OvQuery::getNotifyMask() const
{
    Guard guard(m_lock);
    return m_notifyMask;
}

OvQueryListener* OvQuery::getListener() const
{
    Guard guard(m_lock);
    return m_listener;
}

OvQuerySession* OvQuery::getSession() const
{
    Guard guard(m_lock);
    return m_session;
}

OvString OvQuery::getName() const
{
    Guard guard(m_lock);
    return m_name;
}

OvString OvQuery::getHints() const
{
    Guard guard(m_lock);
    return m_hints;
}

OvAuthToken OvQuery::getAuthToken() const
{
    Guard guard(m_lock);
    return m_authToken;
}

size_t OvQuery::getTestSpecCount() const
{
    Guard guard(m_lock);
    return m_testSpecs.size();
}

int32_t OvQuery::getState() const
{
    Guard guard(m_lock);
    return m_state;
}

// Compares and changes under one lock, so of several threads starting a run only one gets past the
// closed state.
bool OvQuery::testAndSetState(int32_t newState, int32_t expected)
{
    Guard guard(m_lock);
    if (m_state != expected)
        return false;
    m_state = newState;
    return true;
}

// ---------------------------------------------------------------- running

void OvQuery::enterRun(int32_t runState)
{
    if (!testAndSetState(runState, STATE_CLOSED))
        OV_THROW(OvQueryException(kNotClosedRun));
}

// The session of a run that has just left the closed state; a query without
// one (closed before, or made by the registry) cannot run and goes back to
// closed.
OvQuerySession* OvQuery::sessionForRun()
{
    OvQuerySession* session = getSession();
    if (!session) {
        {
            // Left in the run state, the query would make a later close, and so the destructor,
            // wait for ever.
            Guard guard(m_lock);
            m_state = STATE_CLOSED;
        }
        OV_THROW(OvQueryException(L"Cannot run query without a session."));
    }
    return session;
}

// Ownership of the listener passes at bindListener: an exception before that leaves the listener
// with the caller, even with ownsListener set. From then on unbindListener deletes an owned
// listener, also when openQuery throws.
int32_t OvQuery::open(OvQueryListener* listener, uint32_t notifyMask, bool ownsListener)
{
    if (!listener)
        OV_THROW(OvQueryException(L"Cannot open query without a listener."));
    enterRun(STATE_OPENING);
    OvQuerySession* session = sessionForRun();
    // Bound before the session is called, so events posted while openQuery is still running find a
    // listener.
    bindListener(listener, notifyMask, ownsListener);
    int32_t status = 0;
    try {
        // A refusal does not change the run (the owner closes the query as
        // usual), but the listener hears of it: it would wait for ever for
        // results that never come.
        status = session->openQuery(*this);
        if (status != 0)
            reportRunFailure(L"open", status);
    } catch (...) {
        // Unbound before the state returns to closed; otherwise another thread could start a run
        // and have its new listener detached by this cleanup.
        unbindListener();
        Guard guard(m_lock);
        m_state = STATE_CLOSED;
        throw;
    }
    Guard guard(m_lock);
    m_state = STATE_OPEN;
    return status;
}

// Leaves the query closed but with its session, so it can run again without setSession, whereas
// close drops the session. The listener stays the caller's property.
void OvQuery::execute(OvQueryListener* listener, uint32_t notifyMask)
{
    if (!listener)
        OV_THROW(OvQueryException(L"Cannot execute query without a listener."));
    enterRun(STATE_EXECUTING);
    OvQuerySession* session = sessionForRun();
    bindListener(listener, notifyMask, false);
    struct Finish {
        OvQuery& query;
        // Runs on normal return and when executeQuery throws. Each step has its own try block: no
        // exception may leave the destructor, and a failed unbind must not keep the state from
        // returning to closed.
        ~Finish()
        {
            // Unbinding waits for every callback already queued, so all
            // results have been delivered when execute returns.
            try {
                query.unbindListener();
            } catch (...) {
            }
            try {
                Guard guard(query.m_lock);
                query.m_state = STATE_CLOSED;
            } catch (...) {
            }
        }
    } finish{*this};
    const int32_t status = session->executeQuery(*this);
    // Reported before the listener is unbound, so it is delivered too.
    if (status != 0)
        reportRunFailure(L"execute", status);
}

// The listener learns only that the named query failed, since notifyError passes no status; the
// number goes to the log, and open also returns it.
void OvQuery::reportRunFailure(const wchar_t* run, int32_t status)
{
    OV_LOG(s_plog, 5, run << L" of query \"" << getName() << L"\" failed with status " << status);
    notifyError();
}

// Waits until the query is open or closed, so a running execute is waited out. The thread that
// finds it open moves it to closing and does the work; others wait until that is finished.
void OvQuery::close()
{
    for (;;) {
        {
            Guard guard(m_lock);
            if (m_state == STATE_CLOSED)
                return;
            if (m_state == STATE_OPEN) {
                m_state = STATE_CLOSING;
                break;
            }
        }
        // Another thread opens, executes, closes or notifies the query.
        std::this_thread::yield();
    }
    // The listener is still bound during closeQuery, so events raised by the session meanwhile can
    // be posted. A failure is only logged, because the rest of the cleanup must happen anyway.
    OvQuerySession* session = getSession();
    if (session) {
        try {
            session->closeQuery(*this);
        } catch (const OvException& e) {
            OV_LOG(s_plog, 5, L"closeQuery failed: " << e);
        } catch (...) {
            OV_LOG(s_plog, 5, L"closeQuery failed");
        }
    }
    {
        Guard guard(m_lock);
        m_session = nullptr; // a closed query must be given a session again
    }
    try {
        unbindListener();
    } catch (...) {
    }
    // Closed is set last: until then no new run can start and the setters that require a closed
    // query throw.
    Guard guard(m_lock);
    m_state = STATE_CLOSED;
}

int32_t OvQuery::getResultCount(int32_t& count)
{
    Guard guard(m_lock);
    // Without a session, as after close, the status is 3 and the count stays -1.
    count = -1;
    const int32_t status = m_session ? m_session->getQueryResultCount(*this, count) : 3;
    if (status != 0)
        OV_LOG(s_plog, 5, L"query result count failed with status " << status);
    return status;
}

// ---------------------------------------------------------------- matching

bool OvQuery::testRecord(const OvRecord& record, OvQuery& query, std::vector<int32_t>* counts, bool forNotification,
                         OvRecursiveMembershipQueryTester* tester)
{
    // Each field read only when its test is reached: a scan rejects most
    // records early.
    return testRecordFields(record, nullptr, query, counts, forNotification, tester);
}

bool OvQuery::testRecord(const OvRecord& record, const RecordFields& fields, OvQuery& query,
                         std::vector<int32_t>* counts, bool forNotification, OvRecursiveMembershipQueryTester* tester)
{
    return testRecordFields(record, &fields, query, counts, forNotification, tester);
}

// Checks life state, change id floor, path and then specs, so a record rejected early uses up no
// result window. known supplies fields that were read beforehand; when it is null they are read
// from the record here.
bool OvQuery::testRecordFields(const OvRecord& record, const RecordFields* known, OvQuery& query,
                               std::vector<int32_t>* counts, bool forNotification,
                               OvRecursiveMembershipQueryTester* tester)
{
    bool deleted = false;
    if (known)
        deleted = known->deleted;
    else
        record.getBoolField("d", deleted);
    const uint32_t mask = query.getNotifyMask();

    // forNotification matters only for deleted records, where it picks which of the two deleted
    // bits must be set. A live record needs either of the live bits.
    const bool lifeOk = deleted ? (mask & (forNotification ? NOTIFY_DELETED_CHANGES : NOTIFY_DELETED_EXECUTE)) != 0
                                : (mask & (NOTIFY_LIVE | NOTIFY_LIVE_NO_SCAN)) != 0;
    if (!lifeOk) {
        OV_LOG_NOPOS(s_plog, 8, L"testRecord(): non-valid life state or non-valid changeid: fail, record " << record);
        return false;
    }

    // The floor, path and specs cannot change while the query is open or
    // executing, which is when volumes call this; they are read unlocked.
    if (!query.m_ignoreChidMin) {
        int64_t chid = known ? known->chid : 0;
        const bool hasChid = known ? known->hasChid : record.getInt64Field("ch", chid) == OvRecord::kFieldRead;
        // The floor is inclusive: with m_chidMin 100, change id 99 is rejected and 100 goes on. A
        // record without a change id is not held to it.
        if (hasChid && chid < query.m_chidMin)
            return false;
    }

    static const OvString kDatastoreObject(L"OvDatastoreObject");
    if (record.getObjectType().isA(kDatastoreObject)) {
        OvPath read;
        if (!known)
            record.getPathField("p", read);
        const OvPath& recordPath = known ? known->path : read;
        if (!query.m_path.contains(recordPath)) {
            OV_LOG_NOPOS(s_plog, 8, L"testRecord(): record path " << recordPath << L" is not under query path "
                                                                   << query.m_path);
            return false;
        }
    } else {
        OV_LOG_NOPOS(s_plog, 7, L"testRecord(): Can't test record " << record << L" is under query path "
                                                                     << query.m_path
                                                                     << L" because is is not a OvDatastoreObject");
    }
    return query.matchTestSpecs(counts, record, tester);
}

// Specs are alternatives: the first that accepts the record and has room in its window wins, and
// later specs then do not count it. A match outside the window still raises that spec's count and
// leaves the record to the specs after it. With null counts the windows are ignored.
bool OvQuery::matchTestSpecs(std::vector<int32_t>* counts, const OvRecord& record,
                             OvRecursiveMembershipQueryTester* tester) const
{
    if (m_testSpecs.empty()) {
        OV_LOG_NOPOS(s_plog, 8, L"matchTestSpecs(): no test specs: pass, record " << record);
        return true;
    }
    for (size_t i = 0; i < m_testSpecs.size(); ++i) {
        const TestSpec& spec = m_testSpecs[i];
        if (!spec.testRecord(tester, record))
            continue;
        if (!counts)
            return true;
        // Indexed without a bounds check, so counts must have been sized by initCounts for the
        // same spec list.
        int32_t& count = (*counts)[i];
        // With first 2 and max 3, the matches at counts 0 and 1 are skipped, those at 2, 3 and 4
        // are returned, and from 5 on the spec is full.
        const bool inWindow = count >= spec.getResFirst() && !spec.isFull(count);
        ++count; // counted against this spec's window either way
        if (inWindow)
            return true;
    }
    OV_LOG_NOPOS(s_plog, 8, L"matchTestSpecs(): no test specs pass: fail, record " << record);
    return false;
}

void OvQuery::initCounts(std::vector<int32_t>& counts) const
{
    Guard guard(m_lock);
    counts.assign(m_testSpecs.size(), 0);
}

// True means that no later record can fall in a window, as counts only grow. An empty list accepts
// without limit and so is never full, nor is a list holding a spec without a limit. A missing
// count is taken as 0.
bool OvQuery::allSpecsFull(const std::vector<int32_t>& counts) const
{
    Guard guard(m_lock);
    if (m_testSpecs.empty())
        return false;
    for (size_t i = 0; i < m_testSpecs.size(); ++i)
        if (!m_testSpecs[i].isFull(i < counts.size() ? counts[i] : 0))
            return false;
    return true;
}

// ---------------------------------------------------------------- notifications

void OvQuery::handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes,
                           bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"handleUpdate " << record.get());
    // Holding the lock over the post keeps unbindListener from detaching the listener between the
    // check and the call. Without a listener the event is dropped, and the record and changes are
    // freed on return. The other notification methods follow the same pattern.
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postUpdate(m_name, std::move(record), std::move(changes), moreComing);
}

void OvQuery::notifyFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes)
{
    OV_LOG_NOPOS(s_plog, 8, L"notifyFailTestSpec " << record.get());
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postFailTestSpec(m_name, std::move(record), std::move(changes));
}

void OvQuery::handleAccessRevoked(const OvPath& path, int64_t chid, bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"handleAccessRevoked " << path);
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postAccessRevoked(m_name, path, chid, moreComing);
}

void OvQuery::handleRemove(std::unique_ptr<OvRecord> record, bool moreComing)
{
    OV_LOG_NOPOS(s_plog, 8, L"handleRemove " << record.get());
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postRemove(m_name, std::move(record), moreComing);
}

void OvQuery::handleAclUpdate()
{
    OV_LOG_NOPOS(s_plog, 8, L"handleAclUpdate");
    // The name is read under the lock at each post, so setName during a run affects the events
    // posted after it.
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postAclUpdate(m_name);
}

void OvQuery::notifyReopening()
{
    OV_LOG_NOPOS(s_plog, 8, L"notifyReopening");
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postReopening(m_name);
}

void OvQuery::notifyError()
{
    OV_LOG_NOPOS(s_plog, 8, L"notifyError");
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postError(m_name);
}

void OvQuery::updatesComplete()
{
    OV_LOG_NOPOS(s_plog, 8, L"updatesComplete");
    Guard guard(m_lock);
    if (m_listener)
        m_listener->postUpdatesComplete(m_name);
}

// ---------------------------------------------------------------- binding

void OvQuery::bindListener(OvQueryListener* listener, uint32_t notifyMask, bool ownsListener)
{
    Guard guard(m_lock);
    m_listener = listener;
    m_notifyMask = notifyMask;
    m_ownsListener = ownsListener;
    if (listener) {
        // The query is set before dispatch starts, so the first callback already finds it.
        listener->setQuery(this);
        listener->startDispatch();
    }
}

// Detaches under the lock but cancels outside it. The cancel waits for callbacks, and one of them
// may need m_lock, for instance to call getName; waiting with the lock held would then deadlock.
void OvQuery::unbindListener()
{
    OvQueryListener* listener;
    bool owned;
    {
        Guard guard(m_lock);
        listener = m_listener;
        owned = m_ownsListener;
        if (listener)
            listener->setQuery(nullptr);
        m_listener = nullptr;
        m_ownsListener = false;
        // With mask 0, testRecordFields rejects live and deleted records alike.
        m_notifyMask = 0;
    }
    if (!listener)
        return;
    // Created before the cancel, so an owned listener is deleted once cancel has returned, and
    // also if it throws.
    std::unique_ptr<OvQueryListener> ownedListener(owned ? listener : nullptr);
    listener->cancel();
}
