// Pieces shared by the result-set and reference-vector tests: a listener that
// writes every callback down as a line of text, note records with
// memberships, and a result set over a session pinned to an in-memory volume.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OvAuthToken.h"
#include "OvCountdown.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvRecord.h"
#include "OvRecordChanges.h"
#include "OvRefVectorMembership.h"
#include "OvResultSet.h"
#include "OvResultSetListener.h"
#include "OvRsQueryListener.h"
#include "OvSessionTestUtil.h"
#include "OvTestOp.h"
#include "OvTestMemVolume.h"
#include "OvThreadTaskManager.h"

// Writes each callback down, e.g. "added /ov/7/a more=0" or
// "pre /ov/7/a change=3 new=2048 old=1024 more=0". events() falls by one per
// callback.
class OvRsRecordingListener : public OvResultSetListener {
public:
    // expected is the number of callbacks a test waits for before it arms the latch again with
    // setCount; tests that do not wait leave it at 0.
    explicit OvRsRecordingListener(int expected = 0) : m_events(expected) {}

    void objectAdded(OvDatastoreObject* o, bool more) override { objectEvent("added", o, more); }
    void objectUpdated(OvDatastoreObject* o, bool more) override { objectEvent("updated", o, more); }
    void objectRemoved(OvDatastoreObject* o, bool more) override { objectEvent("removed", o, more); }
    // The owner and the vector's name are not recorded, so a test watching several vectors could
    // not tell their lines apart.
    void preRefVectorChange(OvDatastoreObject*, const OvString&, OvDatastoreObject* member, int change,
                            const OvRsMemberKey& n, const OvRsMemberKey& o, bool more) override
    {
        vectorEvent("pre", member, change, n, o, more);
    }
    void refVectorChange(OvDatastoreObject*, const OvString&, OvDatastoreObject* member, int change,
                         const OvRsMemberKey& n, const OvRsMemberKey& o, bool more) override
    {
        vectorEvent("change", member, change, n, o, more);
    }
    void postRefVectorChange(OvDatastoreObject*, const OvString&, OvDatastoreObject* member, int change,
                             const OvRsMemberKey& n, const OvRsMemberKey& o, bool more) override
    {
        vectorEvent("post", member, change, n, o, more);
    }
    void updatesComplete() override { add("complete"); }
    void handleError() override { add("error"); }

    // Returns a copy made under the lock, as callbacks may come from worker threads while the test
    // reads.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // Empties the lines only; objects() and the latch keep what they have.
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }
    OvCountdown& events() { return m_events; }
    // The object pointers the callbacks were given, in order.
    std::vector<OvDatastoreObject*> objects()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_objects;
    }

private:
    // Converts character by character, which is right for the ASCII paths used in the tests.
    static std::string narrow(const OvString& text) { return std::string(text.begin(), text.end()); }

    void objectEvent(const char* kind, OvDatastoreObject* o, bool more)
    {
        {
            // This lock ends before add is called, because add takes the same mutex and std::mutex
            // cannot be locked twice by one thread.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_objects.push_back(o);
        }
        add(std::string(kind) + " " + narrow(o->getPath().getPath()) + " more=" + (more ? "1" : "0"));
    }
    void vectorEvent(const char* kind, OvDatastoreObject* member, int change, const OvRsMemberKey& n,
                     const OvRsMemberKey& o, bool more)
    {
        std::ostringstream os;
        os << kind << " " << narrow(member->getPath().getPath()) << " change=" << change << " new=" << n.rank
           << " old=" << o.rank << " more=" << (more ? 1 : 0);
        add(os.str());
    }
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(line);
        }
        // Counted down after the line is stored, so a thread woken by the latch finds it in
        // lines().
        m_events.countDown();
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Not owned and for comparing only, as an object may have been destroyed since its callback.
    std::vector<OvDatastoreObject*> m_objects;
    OvCountdown m_events;
};

// One membership to put on a test note: the owner's path, the vector's name, the rank, and whether
// it is then taken off again.
struct OvRsTestMembership {
    const wchar_t* vectorPath;
    const wchar_t* vectorName;
    uint32_t rank;
    bool removed;
};

// A note record as a volume reports it: path, change id, "rsch" and the
// memberships given.
inline std::unique_ptr<OvRecord> ovRsNoteRecord(const wchar_t* path, int64_t rsch,
                                                const std::vector<OvRsTestMembership>& memberships = {})
{
    OvTestNote note;
    note.setPath(OvPath(path));
    note.setDn(L"note");
    note.setChid(rsch);
    note.setRsch(rsch);
    for (const OvRsTestMembership& m : memberships) {
        note.addMembership(OvPath(m.vectorPath), m.vectorName, m.rank, false);
        // Needs the membership added just above: a new note has none to remove.
        if (m.removed)
            note.removeMembership(m.vectorName, OvPath(m.vectorPath));
    }
    // A copy, because the note and its record end with this function.
    return std::make_unique<OvRecord>(note.getRecord());
}

// A result set over a session pinned to an in-memory volume. The session's
// task manager has two workers.
class OvRsFixtureBase {
public:
    // A volume passed in stays the caller's and must outlive the fixture; without one the fixture
    // makes its own. m_ownVolume is declared before m_volume, so it is ready when m_volume takes
    // its pointer.
    explicit OvRsFixtureBase(OvTestMemVolume* volume = nullptr)
        : m_manager(std::make_unique<OvThreadTaskManager>(L"result_set_test", nullptr)),
          m_ownVolume(volume ? nullptr : std::make_unique<OvTestMemVolume>(1)),
          m_volume(volume ? volume : m_ownVolume.get())
    {
        m_manager->setNumThreads(2);
        m_manager->start();
        m_session = std::make_unique<OvDatastoreSession>(m_volume, m_manager.get());
        OvAuthToken token;
        token.setUserId(7);
        m_session->open(token, 1);
        m_set = std::make_unique<OvResultSet>(m_session.get());
    }
    ~OvRsFixtureBase()
    {
        // Order matters: the set waits for its queued saves, which need the session and the
        // manager's workers, so the set goes first and the manager stops last. A test may already
        // have reset the set, and a second reset does nothing.
        m_set.reset();
        m_session.reset();
        m_manager->stop();
    }

    // Feeds a record to the set as its query listener would.
    void feed(std::unique_ptr<OvRecord> record, bool moreComing = false)
    {
        // The callbacks run before this returns, so tests can compare lines right away.
        m_set->getQueryListener()->handleUpdate(std::move(record), nullptr, moreComing);
    }
    void feedRemove(const wchar_t* path, bool moreComing = false)
    {
        // Removal goes by path; the rest of the record is filler.
        m_set->getQueryListener()->handleRemove(ovRsNoteRecord(path, 0), moreComing);
    }

    OvResultSet& set() { return *m_set; }
    OvDatastoreSession& session() { return *m_session; }
    OvTestMemVolume& volume() { return *m_volume; }
    OvThreadTaskManager& manager() { return *m_manager; }

protected:
    std::unique_ptr<OvThreadTaskManager> m_manager;
    std::unique_ptr<OvTestMemVolume> m_ownVolume;
    // Points to the caller's volume or to m_ownVolume.
    OvTestMemVolume* m_volume;
    std::unique_ptr<OvDatastoreSession> m_session;
    std::unique_ptr<OvResultSet> m_set;
};
