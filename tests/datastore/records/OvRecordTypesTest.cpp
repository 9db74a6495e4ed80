// Every shared record type: registration, the fields a new object writes,
// the defaults it loads back and the failure of a load without a field the
// type requires.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvContigBuf.h"
#include "OvException.h"
#include "OvObject.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvTestException.h"
#include "OvUtf8.h"

namespace {

// One row of the table that drives both parameterized tests. The two field lists differ on
// purpose: written must match exactly, while required names just the fields whose loss is checked
// to fail a load. OvCollection, for example, writes sp but does not list it as required.
struct RecordTypeCase {
    const wchar_t* type;
    const wchar_t* base;                 // the chain must contain it
    // Compared as a whole set, so a field added to a type's save breaks its row until it is listed
    // here. Fields written only under a condition stay out, such as permset_map of
    // OvPermSetUpdateRequest, which a new object does not save.
    std::set<std::string> written;       // fields a new object saves into an empty record
    std::vector<const char*> required;   // each one's absence fails the load with status 2
    // Held as 64 bits but read back through a 32-bit getter, so a value must fit in 32 bits.
    // 0xFFFFFFFF is what the user id fields hold in a new object.
    std::vector<std::pair<const char*, uint64_t>> unsignedDefaults; // as saved
};

// Fields that the rows for OvDatastoreObject and the types derived from it have in common.
const std::set<std::string> kDs = {"ch", "d", "dn", "p"};

// Takes the set by value and merges the common names into that copy, so kDs stays unchanged. For
// example, ds({"f"}) gives ch, d, dn, f and p, the five fields a new OvAcl writes.
std::set<std::string> ds(std::set<std::string> more)
{
    more.insert(kDs.begin(), kDs.end());
    return more;
}

const std::vector<RecordTypeCase>& cases()
{
    // Built once, on the first call, and then handed out by reference. A new record type needs a
    // row here to be covered by both tests.
    static const std::vector<RecordTypeCase> table = {
        {L"OvUser", L"OvDatastoreObject",
         ds({"userid", "password_salt", "password_hash", "displayname", "firstname", "lastname", "creationdate",
             "roles", "volid", "file_server_path", "email_addrs"}),
         {"userid", "password_salt", "password_hash", "displayname", "firstname", "lastname", "creationdate",
          "roles", "volid", "file_server_path", "email_addrs", "dn"},
         {{"userid", 0xFFFFFFFFu}, {"creationdate", 0}, {"roles", 0}, {"volid", 0}}},
        {L"OvEmailAddrRecord", L"OvObject", {"addr", "verified", "primary", "resolved"},
         {"addr", "verified", "primary", "resolved"}, {}},
        {L"OvReferralRecord", L"OvObject", {"partner", "product", "timestamp"}, {"partner", "product", "timestamp"},
         {}},
        {L"OvAcl", L"OvDatastoreObject", ds({"f"}), {"p", "ch"}, {{"f", 12}}},
        {L"OvAcl::AclElem", L"OvObject", {"coll_path", "ref_vec_name", "mask", "mask_history", "update_chid"},
         {"coll_path", "ref_vec_name", "mask", "mask_history", "update_chid"}, {{"mask", 0}, {"mask_history", 0}}},
        {L"OvPermissionsSet", L"OvObject", {"map", "col_perms"}, {"map", "col_perms"}, {{"col_perms", 0}}},
        {L"OvCollection", L"OvDatastoreObject", ds({"reshare", "sp"}), {"reshare", "d"}, {{"sp", 3000}}},
        {L"OvContactGroup", L"OvCollection", ds({"reshare", "sp"}), {"reshare"}, {{"sp", 3000}}},
        {L"OvFileTransferStatus", L"OvObject", {"dsid", "key", "disp", "offset", "cb_tot"},
         {"dsid", "key", "disp", "offset", "cb_tot"}, {}},
        {L"OvStatusEvent", L"OvPlatformEvent", {"name"}, {"name"}, {}},
        {L"OvDifferentialUploadStatus", L"OvObject", {"target_dsid", "key", "target_disp", "state"},
         {"target_dsid", "key", "target_disp", "state"}, {{"state", 0}}},
        {L"OvDiffTransferStatusEvent", L"OvPlatformEvent", {"name"}, {"name"}, {}},
        {L"OvLogRequest", L"OvDatastoreObject", ds({"workspaceId"}), {"workspaceId"}, {}},
        {L"OvDatastoreEventLog", L"OvDatastoreObject", ds({"events"}), {"events"}, {}},
        {L"OvContact", L"OvDatastoreObject",
         ds({"resolve_queued", "autoresolve", "user_id", "ov_display", "first_name", "last_name", "email_addr"}),
         {"resolve_queued", "autoresolve", "user_id", "ov_display", "first_name", "last_name", "email_addr"},
         {{"user_id", 0xFFFFFFFFu}}},
        {L"OvUnresolvedContact", L"OvDatastoreObject", ds({"email", "contact"}), {"email", "contact"}, {}},
        {L"OvShareListElem", L"OvDatastoreObject", ds({"sharer_id", "recip_id", "sharer_email", "recip_email"}),
         {"sharer_id", "recip_id", "sharer_email", "recip_email"},
         {{"sharer_id", 0xFFFFFFFFu}, {"recip_id", 0xFFFFFFFFu}}},
        {L"OvReceivedShareInfo", L"OvDatastoreObject", ds({"recv_time", "unread", "notified", "hidden"}),
         {"recv_time", "unread", "notified", "hidden"}, {}},
        {L"OvUnresolvedShare", L"OvDatastoreObject", ds({"recip", "owner", "sender", "col_path", "permset_key"}),
         {"recip", "owner", "sender", "col_path", "permset_key"},
         {{"owner", 0xFFFFFFFFu}, {"sender", 0xFFFFFFFFu}}},
        {L"OvShareRequestBase", L"OvDatastoreObject", ds({"status_code", "status_txt", "col_paths"}),
         {"status_code", "status_txt", "col_paths"}, {{"status_code", 0}}},
        {L"OvShareListAddRequest", L"OvShareRequestBase",
         ds({"status_code", "status_txt", "col_paths", "recip_name", "permset_key", "send_email", "email_msg"}),
         {"col_paths", "recip_name", "permset_key", "send_email", "email_msg"}, {}},
        {L"OvShareListRmvRequest", L"OvShareRequestBase",
         ds({"status_code", "status_txt", "col_paths", "recip_name", "permset_key"}),
         {"status_code", "recip_name", "permset_key"}, {}},
        {L"OvPermSetUpdateRequest", L"OvShareRequestBase", ds({"status_code", "status_txt", "col_paths"}),
         {"status_txt", "col_paths"}, {}},
        {L"OvShareUpdateNotificationRequest", L"OvShareRequestBase",
         ds({"status_code", "status_txt", "col_paths", "cc_sender", "email_body", "permset_key"}),
         {"col_paths", "cc_sender", "email_body", "permset_key"}, {}},
    };
    return table;
}

class OvRecordTypesTest : public ::testing::TestWithParam<RecordTypeCase> {};

// Googletest accepts only ASCII letters, digits and underscores in a parameter name, and the names
// must be unique. Dropping the other characters turns OvAcl::AclElem into OvAclAclElem, so two
// types that differ only in punctuation would clash.
std::string caseName(const ::testing::TestParamInfo<RecordTypeCase>& info)
{
    std::string name;
    for (char c : wideStringToUtf8(info.param.type))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

} // namespace

// Follows one object from factory to record to bytes and back into a second object, comparing the
// field set on both sides. Comparing field names alone would miss changed values, so the two
// records are also compared as a whole at the end.
TEST_P(OvRecordTypesTest, NewObjectSavesExactlyItsFieldsAndLoadsThemBack)
{
    const RecordTypeCase& c = GetParam();
    const OvObjectFactory* factory = OvObjectManager::instance().findFactory(OvString(c.type));
    // Stops the test here, because the lines below dereference the factory.
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(OvString(c.type), factory->getType().getName());
    EXPECT_TRUE(factory->getType().isA(OvString(c.base)));

    std::unique_ptr<OvObject> object(factory->create());
    OvRecord record;
    object->save(record);
    EXPECT_EQ(OvString(c.type), record.getObjectType().getName());
    EXPECT_EQ(c.written, ovFieldNames(record));
    for (const auto& expected : c.unsignedDefaults) {
        // Starts at a value that no row expects, so a getter that reports success without storing
        // anything is noticed.
        uint32_t value = 1234567;
        EXPECT_EQ(OvRecord::kFieldRead, record.getUIntField(expected.first, value)) << expected.first;
        EXPECT_EQ(expected.second, value) << expected.first;
    }

    // Through bytes, as a store or a peer sees it, and back into a registry
    // object: the same fields come out again.
    const OvRecord stored = ovThroughBytes(record);
    // Only the type is passed here, unlike a call with the whole record, so the object starts with
    // its defaults and its contents come from the explicit load below.
    std::unique_ptr<OvObject> loaded(OvObjectManager::instance().createObject(stored.getObjectType()));
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(OvString(c.type), loaded->getObjectType().getName());
    loaded->load(stored);
    OvRecord again;
    loaded->save(again);
    EXPECT_EQ(c.written, ovFieldNames(again));
    // Compares with the record from before the byte round trip, so a value lost in packing or in
    // loading shows up here.
    EXPECT_TRUE(again.isEqual(record));
}

// Removes one required field at a time from an otherwise complete record. The expected message
// names that field, so a load that fails over some other field does not pass by accident.
TEST_P(OvRecordTypesTest, LoadWithoutARequiredFieldFailsWithStatus2)
{
    const RecordTypeCase& c = GetParam();
    std::unique_ptr<OvObject> object(OvObjectManager::instance().findFactory(OvString(c.type))->create());
    OvRecord record;
    object->save(record);
    for (const char* name : c.required) {
        const OvRecord without = ovWithoutField(record, name);
        ASSERT_FALSE(without.findField(name).isValid());
        // A new target for every field keeps a load that stopped halfway from influencing the next
        // one.
        std::unique_ptr<OvObject> target(OvObjectManager::instance().findFactory(OvString(c.type))->create());
        // For userid the text is "exchange of userid failed with status 2".
        EXPECT_EQ(L"exchange of " + utf8ToWide(name) + L" failed with status 2",
                  ovTestMessageOf<OvRecordException>([&] { target->load(without); }))
            << name;
    }
}

// Runs each row through both tests. caseName supplies the last part of the test name, so a single
// type can be picked with a filter such as *OvAclAclElem.
INSTANTIATE_TEST_SUITE_P(AllTypes, OvRecordTypesTest, ::testing::ValuesIn(cases()), caseName);
