/*
 * Tests the status event from the text it prints to the record it travels in, together with the
 * differential upload event and the listener that receives status events. Transfer lists are saved
 * as numbered elements closed by a null one, and the tests alter those elements to see where a
 * load stops. The differential event holds a single optional status, which a load drops when it
 * cannot be read. The listener part checks that events are told apart by class, even when they
 * carry the same name.
 */
#include "OvStatusEvent.h"

#include <memory>
#include <set>
#include <string>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "OvDiffTransferStatusEvent.h"
#include "OvRecord.h"
#include "OvRecordTypesTestUtil.h"
#include "OvStatusListener.h"

namespace {

// Derives the key from the name, so a.txt gets key_a.txt, and the dump shows whether key and
// display name end up in the right places.
OvFileTransferStatus transfer(const wchar_t* id, const wchar_t* name, int64_t offset, int64_t total)
{
    return OvFileTransferStatus(OvPath(id), OvString(L"key_") + name, name, offset, total);
}

} // namespace

TEST(OvStatusEventTest, DumpGoldenText)
{
    // The count of 3 is independent of the lists: the dump prints it as given although only two
    // uploads are added below.
    OvStatusEvent event(true, true, L"watching 2 roots", L"idle", 800, 16384, 3, 123456789);
    event.getDownloads().push_back(transfer(L"/ov/5/f_1", L"a.txt", 10, 100));
    event.getUploads().push_back(transfer(L"/ov/5/f_2", L"b.jpg", 0, 2048));
    event.getUploads().push_back(transfer(L"/ov/5/f_3", L"c.doc", 512, 513));
    std::wostringstream os;
    event.dump(os);
    // Downloads come before uploads whatever the order of adding. Each transfer starts with its
    // own line break and a final one closes the text, which is why the idle dump below ends in an
    // empty line.
    EXPECT_EQ(L"------ STATUS ------\n"
              L"STATUS: connected=1\n"
              L"STATUS: fswatch=\"watching 2 roots\"\n"
              L"STATUS: fsscan=\"idle\"\n"
              L"STATUS: upload_bw=100 KB/s\n"
              L"STATUS: download_bw=2 MB/s\n"
              L"STATUS: upload_count=3\n"
              L"STATUS: upload_bytes_remaining=123456789\n"
              L"\n    STATUS: active download {dsid=/ov/5/f_1 key=key_a.txt display=a.txt cb_transferred=10 "
              L"cb_total=100}"
              L"\n    STATUS: active upload {dsid=/ov/5/f_2 key=key_b.jpg display=b.jpg cb_transferred=0 "
              L"cb_total=2048}"
              L"\n    STATUS: active upload {dsid=/ov/5/f_3 key=key_c.doc display=c.doc cb_transferred=512 "
              L"cb_total=513}"
              L"\n",
              os.str());

    OvStatusEvent idle;
    std::wostringstream quiet;
    idle.dump(quiet);
    EXPECT_EQ(L"------ STATUS ------\nSTATUS: connected=0\nSTATUS: fswatch=\"\"\nSTATUS: fsscan=\"\"\n"
              L"STATUS: upload_bw=0 KB/s\nSTATUS: download_bw=0 KB/s\nSTATUS: upload_count=0\n"
              L"STATUS: upload_bytes_remaining=0\n\n",
              quiet.str());
}

// A rate is divided by 8 to get KB, and anything above 1024 KB is shown in MB. 8199 gives 1024
// after integer division and stays in KB, 8200 gives 1025 and becomes 1 MB, and 20480 gives 2560
// KB, shown as 2.5 MB.
TEST(OvStatusEventTest, RateTexts)
{
    struct Case {
        uint32_t rate;
        const wchar_t* text;
    };
    for (const Case& c : {Case{0, L"0 KB/s"}, Case{800, L"100 KB/s"}, Case{8199, L"1024 KB/s"},
                          Case{8200, L"1 MB/s"}, Case{16384, L"2 MB/s"}, Case{20480, L"2.5 MB/s"}}) {
        OvStatusEvent event(false, false, L"", L"", c.rate, c.rate, 0, 0);
        EXPECT_EQ(c.text, event.getUploadBwText()) << c.rate;
        EXPECT_EQ(c.text, event.getDownloadBwText()) << c.rate;
    }
}

TEST(OvStatusEventTest, TransferListsAreIndexedWithATerminatorAndLoadBack)
{
    OvStatusEvent event(true, false, L"w", L"s", 1, 2, 3, 4);
    event.getUploads().push_back(transfer(L"/ov/5/f_1", L"a", 1, 2));
    event.getUploads().push_back(transfer(L"/ov/5/f_2", L"b", 3, 4));
    OvRecord record;
    event.save(record);
    // A list that is empty and was not in the record before is not written at all, unlike the one
    // that shrinks to nothing further down.
    EXPECT_FALSE(record.findField("downloads").isValid());

    OvRecord uploads(nullptr);
    ASSERT_TRUE(record.findField("uploads").getSubRecord(uploads));
    // Two uploads take elements 0 and 1, and the null at element 2 marks the end.
    EXPECT_EQ((std::set<std::string>{"0000000000", "0000000001", "0000000002"}), ovFieldNames(uploads));
    EXPECT_EQ(uint8_t(OvValue::TYPE_RECORD), uploads.findField("0000000001").getType());
    EXPECT_EQ(uint8_t(OvValue::TYPE_NULL), uploads.findField("0000000002").getType());

    OvStatusEvent loaded;
    loaded.load(ovThroughBytes(record));
    EXPECT_EQ(L"sync_status", loaded.getName());
    EXPECT_TRUE(loaded.isConnected());
    EXPECT_EQ(L"w", loaded.getFsWatch());
    EXPECT_EQ(4, loaded.getUploadBytes());
    EXPECT_TRUE(loaded.getDownloads().empty());
    ASSERT_EQ(2u, loaded.getUploads().size());
    EXPECT_EQ(L"/ov/5/f_2", loaded.getUploads()[1].getDsId().getPath());
    EXPECT_EQ(3, loaded.getUploads()[1].getOffset());

    // A gap ends the list even when later elements exist.
    OvRecord gap = record;
    OvRecord list(nullptr);
    ASSERT_TRUE(gap.findField("uploads").getSubRecord(list));
    // Fills the old terminator's place with a real transfer and then blanks element 1, leaving
    // f_1, null, f_3. The sub record shares its data with gap, so these edits are seen by the
    // load.
    list.getOrAddField("0000000002").setObject(transfer(L"/ov/5/f_3", L"c", 5, 6), OvRecordField::FLAG_KEEP);
    list.getField("0000000001").setValue(OvValue(), OvRecordField::FLAG_KEEP);
    OvStatusEvent partial;
    partial.load(gap);
    ASSERT_EQ(1u, partial.getUploads().size());
    EXPECT_EQ(L"/ov/5/f_1", partial.getUploads()[0].getDsId().getPath());

    // A list that shrinks to nothing stays as a lone terminator.
    loaded.getUploads().clear();
    // Saving into a record that already lists two uploads is the point here: if the old elements
    // were left alone, they would load again.
    OvRecord shrunk = record;
    loaded.save(shrunk);
    OvStatusEvent empty;
    empty.load(shrunk);
    EXPECT_TRUE(empty.getUploads().empty());
}

// A status that is absent, of another type, incomplete or a plain value leaves the event without
// one, and the load itself still succeeds.
TEST(OvStatusEventTest, DiffTransferEventKeepsOnlyADifferentialUploadStatus)
{
    OvDiffTransferStatusEvent event;
    event.setStatus(std::unique_ptr<OvDifferentialUploadStatus>(
        new OvDifferentialUploadStatus(OvPath(L"/ov/5/f_9"), L"k", L"big.iso", 3)));
    OvRecord record;
    event.save(record);
    OvDiffTransferStatusEvent loaded;
    loaded.load(ovThroughBytes(record));
    ASSERT_NE(nullptr, loaded.getStatus());
    EXPECT_EQ(L"/ov/5/f_9", loaded.getStatus()->getTargetDsId().getPath());
    EXPECT_EQ(L"big.iso", loaded.getStatus()->getTargetDisp());
    EXPECT_EQ(3u, loaded.getStatus()->getState());

    OvRecord foreign;
    transfer(L"/ov/5/f_1", L"a", 1, 2).save(foreign);
    OvRecord incomplete;
    OvDifferentialUploadStatus().save(incomplete);
    // Loading this record directly would throw for the missing state field, but inside the event
    // it only costs the status.
    incomplete = ovWithoutField(incomplete, "state");

    struct Case {
        const char* what;
        OvRecord record;
    };
    std::vector<Case> cases = {
        {"absent", ovWithoutField(record, "status_info")},
        {"another type", ovWithoutField(record, "status_info")},
        {"missing a field", ovWithoutField(record, "status_info")},
        {"plain value", ovWithValue(record, "status_info", OvValue(1u))},
    };
    // These lines address the cases by position, so rows 1 and 2 must keep their places in the
    // table above.
    cases[1].record.getOrAddField("status_info").setRecord(foreign, OvRecordField::FLAG_KEEP);
    cases[2].record.getOrAddField("status_info").setRecord(incomplete, OvRecordField::FLAG_KEEP);
    for (const Case& c : cases) {
        OvDiffTransferStatusEvent target;
        // Starts with a status in place, so the null result shows that the load cleared it.
        target.setStatus(std::unique_ptr<OvDifferentialUploadStatus>(new OvDifferentialUploadStatus()));
        target.load(c.record);
        EXPECT_EQ(nullptr, target.getStatus()) << c.what;
    }
}

namespace {

// Keeps the pointers it is given without owning the events, so they can be compared but must not
// be used once an event is gone.
class RecordingStatusListener : public OvStatusListener {
public:
    // The cast gives the null pointer a type, so the base constructor taking a task group is
    // chosen. Attaching happens in the body, when the received list already exists.
    RecordingStatusListener() : OvStatusListener(static_cast<OvTaskGroup*>(nullptr)) { attach(); }
    // Detaches while the override and the list are still alive, because the base destructor runs
    // only after both are gone.
    ~RecordingStatusListener() override { detach(); }
    void statusChanged(OvStatusEvent* event) override { received.push_back(event); }
    std::vector<OvStatusEvent*> received;
};

} // namespace

TEST(OvStatusEventTest, ListenerTakesOnlyStatusEvents)
{
    RecordingStatusListener listener;
    OvStatusEvent status;
    OvDiffTransferStatusEvent diff;
    // Has the same name as a real status event but only the base class, so a listener that went by
    // name would wrongly accept it.
    OvPlatformEvent other(L"sync_status");
    EXPECT_TRUE(listener.acceptsEvent(&status));
    EXPECT_FALSE(listener.acceptsEvent(&diff));
    EXPECT_FALSE(listener.acceptsEvent(&other));
    listener.handleEvent(&status);
    // Delivered directly, without asking acceptsEvent first, to show that handleEvent filters by
    // class on its own.
    listener.handleEvent(&other);
    EXPECT_EQ(std::vector<OvStatusEvent*>{&status}, listener.received);
}
