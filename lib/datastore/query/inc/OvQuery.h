// Which datastore records a client wants to see and how it hears about them:
// a subtree of identifiers, test specs (object type, test operator,
// membership restriction, result window), a change-id floor and a notify mask.
// Run once (execute) or kept open (open ... close) through the session it is
// bound to; volumes and databases decide record by record with testRecord and
// report through the notification operations, which queue each result as a
// task on the listener's own serial group, never calling the listener.
//
// Lock order: the query's lock before the task manager lock of its listener's
// group (notifications queue under it). The listener is never called, and
// never waited for, while the query's lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvAuthToken.h"
#include "OvObject.h"
#include "OvObjectType.h"
#include "OvPath.h"
#include "OvString.h"

class OvLogger;
class OvMembershipSpec;
class OvQueryListener;
class OvQuerySession;
class OvRecord;
class OvRecordChanges;
class OvRecursiveMembershipQueryTester;
class OvTestOp;

class OvQuery : public OvObject {
public:
    // Notify mask bits.
    static constexpr uint32_t NOTIFY_LIVE = 0x01;              // live records, with the initial scan
    static constexpr uint32_t NOTIFY_DELETED_CHANGES = 0x02;   // deleted records in change notifications
    static constexpr uint32_t NOTIFY_DELETED_EXECUTE = 0x04;   // deleted records when executed
    static constexpr uint32_t NOTIFY_ACCESS_REVOKED = 0x08;
    static constexpr uint32_t NOTIFY_ACCESS_REVOKED_2 = 0x10;
    static constexpr uint32_t NOTIFY_SUPPRESS_FLAGGED = 0x20;  // drop changes the caller flagged
    static constexpr uint32_t NOTIFY_ACL_UPDATES = 0x40;
    static constexpr uint32_t NOTIFY_LIVE_NO_SCAN = 0x80;      // live records, without the initial scan
    static constexpr uint32_t NOTIFY_FAIL_TEST_SPEC = 0x100;   // a record that stopped matching
    // With NOTIFY_FAIL_TEST_SPEC: only the records that stopped matching,
    // not the saves that still match (the live bit is then only what lets
    // the query see saves at all).
    static constexpr uint32_t NOTIFY_FAILS_ONLY = 0x200;

    enum State : int32_t {
        STATE_CLOSED = 0,
        STATE_OPENING = 1,
        STATE_OPEN = 2,
        STATE_CLOSING = 3,
        STATE_EXECUTING = 4,
        STATE_NOTIFYING = 5,
    };

    // One test spec: a record matches when its object type is type
    // or derives from it, it passes the membership restriction and the test
    // operator (each when set). resmax (-1 unlimited) and resfirst bound the
    // matches this spec delivers. Copies are deep (made through a record).
    class TestSpec : public OvObject {
    public:
        TestSpec();
        TestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp,
                 std::unique_ptr<OvMembershipSpec> memberSpec, const char* orderByField, bool ascending,
                 int32_t resmax, int32_t resfirst);
        TestSpec(const TestSpec& other);
        TestSpec& operator=(const TestSpec& other);
        TestSpec(TestSpec&& other) noexcept;
        TestSpec& operator=(TestSpec&& other) noexcept;
        ~TestSpec() override;

        void exchange(OvExchangeContext& context) override;

        // Type, then membership, then operator; the tester answers recursive
        // child specs and must be given for them.
        bool testRecord(OvRecursiveMembershipQueryTester* tester, const OvRecord& record) const;
        // resmax is not -1 and count has reached resfirst + resmax.
        bool isFull(int32_t count) const;
        // Every match passes: no first result, no maximum.
        void clearWindow()
        {
            m_resmax = -1;
            m_resfirst = 0;
        }

        const OvObjectType& getType() const { return m_type; }
        const OvTestOp* getTestOp() const { return m_testop.get(); }
        const OvMembershipSpec* getMemberSpec() const { return m_memberSpec.get(); }
        const std::string& getOrderByField() const { return m_orderByFld; }
        bool getOrderAscend() const { return m_orderAscend; }
        int32_t getResMax() const { return m_resmax; }
        int32_t getResFirst() const { return m_resfirst; }

    private:
        OvObjectType m_type;
        std::unique_ptr<OvTestOp> m_testop;
        std::unique_ptr<OvMembershipSpec> m_memberSpec;
        std::string m_orderByFld;
        bool m_orderAscend = false;
        int32_t m_resmax = -1;
        int32_t m_resfirst = 0;
    };

    // Walks a query's specs in order. The query must stay unchanged (it is
    // open, executing or not shared) while the iterator is used.
    class TestSpecIterator {
    public:
        explicit TestSpecIterator(const OvQuery& query, size_t position = 0) : m_query(query), m_position(position) {}
        bool next(const TestSpec*& spec);

    private:
        const OvQuery& m_query;
        size_t m_position;
    };

    // Closed, no listener, mask 3, floor 0 applied, no specs, empty path.
    explicit OvQuery(OvQuerySession* session = nullptr);
    // Closed, mask 0, the given path and change-id floor.
    OvQuery(OvQuerySession* session, OvPath path, int64_t chidMin);
    // The source's serialised fields only: no session, no listener, closed.
    OvQuery(const OvQuery& other);
    OvQuery& operator=(const OvQuery&) = delete;
    // Closes the query; never throws.
    ~OvQuery() override;

    void exchange(OvExchangeContext& context) override;

    // --- configuration: the first four only while closed, else they throw
    void setPath(const OvPath& path);
    // Sets the path in any state. Only the session calls it, to put the
    // absolute form of an empty or relative path in place when it runs the
    // query, before any volume reads the path.
    void resolvePath(const OvPath& path);
    void setChidMin(int64_t chidMin, bool ignore);
    void setSession(OvQuerySession* session);
    void addTestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp,
                     std::unique_ptr<OvMembershipSpec> memberSpec, const char* orderByField, bool ascending,
                     int32_t resmax, int32_t resfirst);
    void addTypeTestSpec(const OvObjectType& type, std::unique_ptr<OvTestOp> testOp, int32_t resmax,
                         int32_t resfirst);
    // Lifts the result window of every spec (only while closed): used to
    // read all matches of a windowed query and choose the window's records
    // afterwards.
    void clearResultWindows();
    void setHints(const wchar_t* hints);
    void setId(uint32_t id);
    void setName(const OvString& name);
    void setAuthToken(const OvAuthToken& token);

    OvPath getPath() const;
    int64_t getChidMin() const;
    bool getIgnoreChidMin() const;
    uint32_t getId() const;
    uint32_t getNotifyMask() const;
    OvQueryListener* getListener() const;
    OvQuerySession* getSession() const;
    OvString getName() const;
    OvString getHints() const;
    OvAuthToken getAuthToken() const;
    size_t getTestSpecCount() const;
    // The query's only spec when it has exactly one, ordered by a field and
    // with a result maximum; null otherwise. Valid while the query's specs
    // stay unchanged (open, executing or not shared).
    const TestSpec* getOrderedWindowSpec() const;

    // --- running
    // Delivers the matches, then keeps reporting changes until close. The
    // listener is required; with ownsListener the query deletes it when it
    // is unbound. When the session refuses the query (no volume, a bucket that
    // does not exist) the listener gets handleError. Returns the session's
    // status (0 when the query is registered).
    int32_t open(OvQueryListener* listener, uint32_t notifyMask, bool ownsListener);
    // Delivers the matches and returns once every one of them has reached the
    // listener (handleError when the session refused the query); nothing of
    // this run reaches it afterwards.
    void execute(OvQueryListener* listener, uint32_t notifyMask);
    // Waits while another thread opens, executes or notifies the query, then
    // closes it and forgets the session. Harmless on a closed query.
    void close();
    // Count of matches as the session's volume knows it; -1 and the status on
    // failure.
    int32_t getResultCount(int32_t& count);

    int32_t getState() const;
    // Sets newState only when the state is expected; says whether it did.
    bool testAndSetState(int32_t newState, int32_t expected);

    // --- matching, by volumes and database executors
    // Whether the record belongs to the query. counts is null for change
    // notifications (then no window applies); tester answers recursive child
    // specs.
    static bool testRecord(const OvRecord& record, OvQuery& query, std::vector<int32_t>* counts,
                           bool forNotification, OvRecursiveMembershipQueryTester* tester);
    // The fields testRecord reads of every record before its test specs, read
    // once by a caller that offers one record to many queries.
    struct RecordFields {
        bool deleted = false; // "d"
        bool hasChid = false; // "ch" present
        int64_t chid = 0;
        OvPath path; // "p" as testRecord reads it
    };
    static bool testRecord(const OvRecord& record, const RecordFields& fields, OvQuery& query,
                           std::vector<int32_t>* counts, bool forNotification, OvRecursiveMembershipQueryTester* tester);
    void initCounts(std::vector<int32_t>& counts) const;
    // False without specs; true when every spec's window is full.
    bool allSpecsFull(const std::vector<int32_t>& counts) const;

    // --- notifications: each queues one callback for the bound listener, or
    // frees its arguments when none is bound
    void handleUpdate(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes, bool moreComing);
    void notifyFailTestSpec(std::unique_ptr<OvRecord> record, std::unique_ptr<OvRecordChanges> changes);
    void handleAccessRevoked(const OvPath& path, int64_t chid, bool moreComing);
    void handleRemove(std::unique_ptr<OvRecord> record, bool moreComing);
    void handleAclUpdate();
    void notifyReopening();
    void notifyError();
    void updatesComplete();

    // --- listener binding
    void bindListener(OvQueryListener* listener, uint32_t notifyMask, bool ownsListener);
    // Detaches the listener under the lock (later notifications are dropped),
    // then, outside the lock, cancels it, which waits for the callbacks queued
    // before, and deletes it when owned. Waiting outside the lock lets those
    // callbacks use the query's getters without deadlocking.
    void unbindListener();

    static OvLogger* s_plog;

private:
    // testRecord with the fields already read (known) or read as reached
    // (null).
    static bool testRecordFields(const OvRecord& record, const RecordFields* known, OvQuery& query,
                                 std::vector<int32_t>* counts, bool forNotification,
                                 OvRecursiveMembershipQueryTester* tester);
    bool matchTestSpecs(std::vector<int32_t>* counts, const OvRecord& record,
                        OvRecursiveMembershipQueryTester* tester) const;
    void requireClosed(const wchar_t* message) const;
    void enterRun(int32_t runState);
    OvQuerySession* sessionForRun();
    // A session that refused to open or execute the query: logged, and the
    // listener gets handleError.
    void reportRunFailure(const wchar_t* run, int32_t status);

    mutable ACE_Recursive_Thread_Mutex m_lock;
    OvQuerySession* m_session;
    OvQueryListener* m_listener = nullptr;
    uint32_t m_notifyMask;
    int64_t m_chidMin;
    bool m_ignoreChidMin = false;
    std::vector<TestSpec> m_testSpecs;
    OvPath m_path;
    uint32_t m_id = 0;
    bool m_ownsListener = false;
    OvAuthToken m_authToken;
    int32_t m_state = STATE_CLOSED;
    OvString m_name;
    OvString m_hints;
};
