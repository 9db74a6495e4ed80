/*
 * Checks how a datastore object and its OvRecord work together: setters change the object, save()
 * or getRecord() puts the values into a record, the record is packed to bytes and parsed back, and
 * load() fills a second object from it. Memberships take the same path as sub-records inside the
 * "vm" field, keyed by name and vector path. The static accessors are also called on bare records,
 * with no object in between. Each test builds its own objects and records, so nothing is shared
 * and the tests can run in any order.
 */
#include "OvDatastoreObject.h"

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvContigBuf.h"
#include "OvException.h"
#include "OvMembershipIterator.h"
#include "OvObjectType.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvTestException.h"

namespace {

// Returns a set, so comparisons do not depend on the order in which the record holds its fields.
std::set<std::string> recordFieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

// Packs the record and parses its bytes back, as a store or a peer would.
OvRecord throughBytes(OvRecord record)
{
    // The record is taken by value, so packing acts on the parameter and not on the caller's
    // variable. It has to come before getBuffer(), whose bytes are parsed next.
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord back;
    // The buffer is reached through the parameter, which is gone once the call is over, so the
    // returned record must not lean on it.
    back.readFrom(buf->getData(), buf->getSize(), true);
    return back;
}

// Gives the smallest record that load() accepts: just "p", "dn", "ch" and "d", because save()
// leaves out the other fields while they hold their defaults. Tests that drop, retype or add a
// field start from here.
OvRecord minimalRecord(const wchar_t* path)
{
    OvDatastoreObject object;
    object.setPath(OvDsId(path));
    object.setDn(L"name");
    OvRecord record;
    object.save(record);
    return record;
}

} // namespace

// Covers both sides of the default rule: a field at its default is not written, and a field absent
// from the record is loaded as its default. The four required fields are written even when empty
// or zero.
TEST(OvDatastoreObjectTest, NewObjectWritesOnlyTheRequiredFieldsAndLoadsDefaults)
{
    OvDatastoreObject object;
    OvRecord record;
    object.save(record);
    EXPECT_EQ((std::set<std::string>{"ch", "d", "dn", "p"}), recordFieldNames(record));
    EXPECT_EQ(OvString(L"OvDatastoreObject"), record.getObjectType().getName());
    EXPECT_EQ(OvDatastoreObject::getObjectType(), record.getObjectType());

    OvDatastoreObject loaded;
    // These two are moved off their defaults before the load. The later checks for 2000 and 15
    // thus show that load() resets members whose fields are absent, instead of leaving the old
    // values in place.
    loaded.setSp(1);
    loaded.setFlags(0);
    loaded.load(throughBytes(record));
    EXPECT_TRUE(loaded.getPath().isEmpty());
    EXPECT_TRUE(loaded.getDn().empty());
    EXPECT_EQ(0, loaded.getChid());
    EXPECT_FALSE(loaded.isDeleted());
    EXPECT_TRUE(loaded.getMemberships().empty());
    EXPECT_EQ(0, loaded.getRsch());
    EXPECT_EQ(0, loaded.getClch());
    EXPECT_EQ(0, loaded.getTc());
    EXPECT_EQ(15u, loaded.getFlags());
    // All bits set is the default here, not zero; setRecordCr() likewise adds nothing for this
    // value.
    EXPECT_EQ(0xFFFFFFFFu, loaded.getCr());
    EXPECT_TRUE(loaded.getCa().empty());
    EXPECT_FALSE(loaded.getFs());
    EXPECT_EQ(2000u, loaded.getSp());
    EXPECT_EQ(0u, loaded.getDf());
    // An empty path has no bucket number, which is reported as -1.
    EXPECT_EQ(-1, loaded.getBucket());
}

// The setters get values that differ from the defaults checked in the previous test, so no field
// can be skipped on save and still pass by falling back to its default on load.
TEST(OvDatastoreObjectTest, EveryFieldRoundTripsThroughBytesWithItsSaveFlags)
{
    OvDatastoreObject object;
    object.setPath(OvDsId(L"/ov/5/abc"));
    // A hex escape runs until the first character that is not a hex digit, here "s" and the dot,
    // so each escape yields one accented letter. The name also checks that text outside ASCII
    // survives the byte form.
    object.setDn(L"R\x00e9sum\x00e9.txt");
    object.setChid(-42);
    object.setDeleted(true);
    object.setRsch(3);
    // Too large for 32 bits, so a narrowing anywhere on the way to bytes and back would show.
    object.setClch(9000000000LL);
    object.setTc(1700000000);
    object.setFlags(4);
    object.setCr(77);
    object.setCa(L"syncManager");
    object.setFs(true);
    object.setSp(7);
    object.setDf(2);
    object.addMembership(OvDsId(L"/ov/5/coll"), L"share_list", 12, false);

    const OvRecord stored = throughBytes(object.getRecord());
    struct Flag {
        const char* name;
        uint8_t flags;
    };
    // The flags are read from the parsed record, so this also shows that they are part of the byte
    // form. "clch" carries 0x05, which is the 0x01 of its neighbours plus 0x04, while "sp", "f"
    // and "p" carry none.
    for (const Flag& f : std::vector<Flag>{{"rsch", 0x01}, {"clch", 0x05}, {"tc", 0x01}, {"fs", 0x01}, {"sp", 0x00},
                                           {"f", 0x00}, {"p", 0x00}}) {
        EXPECT_EQ(f.flags, stored.findField(f.name).getFlags()) << f.name;
    }

    OvDatastoreObject loaded;
    loaded.load(stored);
    EXPECT_EQ(OvString(L"/ov/5/abc"), loaded.getPath().getPath());
    // The bucket is not set anywhere: it follows from the loaded path, where 5 is the part after
    // "/ov/".
    EXPECT_EQ(5, loaded.getBucket());
    EXPECT_EQ(OvString(L"R\x00e9sum\x00e9.txt"), loaded.getDn());
    EXPECT_EQ(-42, loaded.getChid());
    EXPECT_TRUE(loaded.isDeleted());
    EXPECT_EQ(3, loaded.getRsch());
    EXPECT_EQ(9000000000LL, loaded.getClch());
    EXPECT_EQ(1700000000, loaded.getTc());
    EXPECT_EQ(4u, loaded.getFlags());
    EXPECT_EQ(77u, loaded.getCr());
    EXPECT_EQ(OvString(L"syncManager"), loaded.getCa());
    EXPECT_TRUE(loaded.getFs());
    EXPECT_EQ(7u, loaded.getSp());
    EXPECT_EQ(2u, loaded.getDf());
    ASSERT_EQ(1u, loaded.getMemberships().size());
    const OvRefVectorMembership& m = loaded.getMemberships().begin()->second;
    // The map key is the vector name, a "$" and the vector path, so one name can occur once for
    // each path.
    EXPECT_EQ(OvString(L"share_list$/ov/5/coll"), loaded.getMemberships().begin()->first);
    EXPECT_EQ(OvString(L"/ov/5/coll"), m.getVectorPath().getPath());
    EXPECT_EQ(12u, m.getRank());
}

TEST(OvDatastoreObjectTest, UnknownFieldsAndTypesSurviveLoadAndSave)
{
    // A record written by a newer peer: a type this process does not know and
    // fields no class here exchanges.
    OvRecord record = minimalRecord(L"/ov/3/doc");
    // The text puts an unknown type in front of OvDatastoreObject, and an object is still created
    // from it. A type text without OvDatastoreObject is refused, as
    // CreateFromRecordRefusesNonDatastoreTypes shows.
    record.setObjectType(OvObjectType(L"OvFancyThing.OvDatastoreObject"));
    record.setStringField("future_field", OvString(L"keep me"));
    record.setInt64Field("future_count", 99);
    record.setUIntField("sp", 7);

    // The record is handed over by unique_ptr, and the fields it brings along come back out
    // through getRecord(), although the object has no members for them.
    std::unique_ptr<OvDatastoreObject> object =
        OvDatastoreObject::createFromRecord(std::unique_ptr<OvRecord>(new OvRecord(throughBytes(record))));
    ASSERT_TRUE(object);
    EXPECT_EQ(7u, object->getSp());
    object->setDn(L"renamed");
    object->setSp(2000); // back to the default: written, because the field exists

    // getRecord() brings the record up to date with the setters: "dn" and "sp" hold the new values
    // below without an explicit save().
    const OvRecord saved = throughBytes(object->getRecord());
    EXPECT_EQ(OvString(L"OvFancyThing.OvDatastoreObject"), saved.getObjectType().getText());
    OvString text;
    EXPECT_EQ(OvRecord::kFieldRead, saved.getStringField("future_field", text));
    EXPECT_EQ(OvString(L"keep me"), text);
    int64_t count = 0;
    EXPECT_EQ(OvRecord::kFieldRead, saved.getInt64Field("future_count", count));
    EXPECT_EQ(99, count);
    uint32_t sp = 0;
    EXPECT_EQ(OvRecord::kFieldRead, saved.getUIntField("sp", sp));
    EXPECT_EQ(2000u, sp);
    EXPECT_EQ(OvString(L"renamed"), OvDatastoreObject::getRecordField<OvString>(saved, "dn"));

    // A clone and takeRecord carry the unknown fields too.
    std::unique_ptr<OvDatastoreObject> copy = object->clone();
    ASSERT_TRUE(copy);
    std::unique_ptr<OvRecord> taken = copy->takeRecord();
    EXPECT_EQ(OvRecord::kFieldRead, taken->getStringField("future_field", text));
    // Giving the record away leaves the members filled, so the name can still be read from the
    // copy.
    EXPECT_EQ(OvString(L"renamed"), copy->getDn());
}

// Tells two failures apart by the status in the message: 2 when a required field is absent, 1 when
// it is there with a value of the wrong type.
TEST(OvDatastoreObjectTest, MissingRequiredFieldFailsTheLoad)
{
    for (const char* name : {"p", "dn", "ch", "d"}) {
        SCOPED_TRACE(name);
        const OvRecord full = minimalRecord(L"/ov/3/doc");
        OvRecord partial;
        // The type is carried over so that the dropped field is the one difference from a record
        // that loads.
        partial.setObjectType(full.getObjectType());
        for (uint32_t i = 0; i < full.getUsedCount(); ++i) {
            const OvRecordField f = full.getFieldAt(i);
            OvValue value;
            // Copies the fields one by one except the one under test. For "dn", the partial record
            // ends up with "p", "ch" and "d".
            if (std::string(f.getName()) != name && f.getValue(value))
                partial.setValueField(f.getName(), value);
        }
        OvDatastoreObject object;
        // The iterator-pair constructor widens the narrow field name character by character, which
        // is enough for these ASCII names.
        EXPECT_EQ(L"exchange of " + OvString(name, name + std::string(name).size()) + L" failed with status 2",
                  ovTestMessageOf<OvRecordException>([&] { object.load(partial); }));
    }
    OvRecord wrongType = minimalRecord(L"/ov/3/doc");
    // Writing a string over the existing number changes the type of the field, so "ch" is found
    // but cannot be read as an integer.
    wrongType.setStringField("ch", OvString(L"seven"));
    OvDatastoreObject object;
    EXPECT_EQ(OvString(L"exchange of ch failed with status 1"),
              ovTestMessageOf<OvRecordException>([&] { object.load(wrongType); }));
}

TEST(OvDatastoreObjectTest, CreateFromRecordRefusesNonDatastoreTypes)
{
    OvRecord foreign;
    foreign.setObjectType(OvObjectType(L"OvRefVectorMembership"));
    // Refusal is an empty pointer and not an exception, both for the call that only looks at the
    // record and for the one that takes it over. A null record gets the same answer, so callers
    // have to test the result.
    EXPECT_FALSE(OvDatastoreObject::instantiate(foreign));
    EXPECT_FALSE(OvDatastoreObject::createFromRecord(std::unique_ptr<OvRecord>(new OvRecord(foreign))));
    EXPECT_FALSE(OvDatastoreObject::createFromRecord(nullptr));
}

TEST(OvDatastoreObjectTest, StreamOutputIsNullOrTheRecordDump)
{
    std::wostringstream none;
    // The cast picks the operator for object pointers; a bare nullptr has no such type to select
    // it by.
    none << static_cast<const OvDatastoreObject*>(nullptr);
    EXPECT_EQ(OvString(L"null"), none.str());

    OvDatastoreObject object;
    object.setDn(L"visible-name");
    std::wostringstream dump;
    dump << &object;
    // Only the presence of the name is checked, so the layout of the dump can change without
    // breaking this test.
    EXPECT_NE(OvString::npos, dump.str().find(L"visible-name"));
}

// Follows one membership through adding, removing and adding again. Removal marks entries and
// keeps them in the map, which is why the sizes below do not shrink.
TEST(OvDatastoreObjectTest, MembershipKeysAddAndRemove)
{
    OvDatastoreObject object;
    const OvDsId coll(L"/ov/5/x");
    object.addMembership(coll, L"share_list", 1, false);
    // The last argument asks for a single entry, keyed by the name alone. The call also rewrites
    // the entry under the full key: its rank goes from 1 to 2, and it is not itself flagged as
    // single.
    object.addMembership(coll, L"share_list", 2, true);
    std::vector<OvString> keys;
    for (const auto& e : object.getMemberships())
        keys.push_back(e.first);
    // The map iterates in key order, and the bare name sorts before the longer key that starts
    // with it.
    EXPECT_EQ((std::vector<OvString>{L"share_list", L"share_list$/ov/5/x"}), keys);

    // An empty path matches every path, so both entries under this name are marked.
    object.removeMembership(L"share_list", OvPath());
    ASSERT_EQ(2u, object.getMemberships().size());
    for (const auto& e : object.getMemberships()) {
        EXPECT_TRUE(e.second.isRemoved()) << ovToOsString(e.first);
        // Removal by itself leaves this number at 0; the iterator test has to set one by hand.
        EXPECT_EQ(0, e.second.getRemovalChid());
    }
    EXPECT_TRUE(object.getMemberships().at(L"share_list").isSingleEntry());
    // The full-keyed copy of the single-entry membership replaced the other.
    EXPECT_FALSE(object.getMemberships().at(L"share_list$/ov/5/x").isSingleEntry());
    EXPECT_EQ(2u, object.getMemberships().at(L"share_list$/ov/5/x").getRank());

    // The last argument decides whether removed entries count. With both marked as removed, the
    // same lookup gives null for false and an entry for true.
    EXPECT_EQ(nullptr, object.findMembership(coll, L"share_list", false));
    ASSERT_NE(nullptr, object.findMembership(coll, L"share_list", true));

    // Adding again revives the entry, keeping its orphan flag.
    OvMembershipMap& map = const_cast<OvMembershipMap&>(object.getMemberships());
    // The accessor returns a const map, but the object behind it is not const, so writing through
    // the cast is well defined.
    map.at(L"share_list$/ov/5/x").setOrphan(true);
    object.addMembership(coll, L"share_list", 3, false);
    // An empty name matches any name. The rank of 3 shows that the lookup finds the entry just
    // added again and not the bare-name one, which was marked as removed with rank 2.
    const OvRefVectorMembership* found = object.findMembership(coll, OvString(), false);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(3u, found->getRank());
    EXPECT_TRUE(found->isOrphan());
}

TEST(OvDatastoreObjectTest, RemoveMembershipMatchesNameAndPathFilters)
{
    OvDatastoreObject object;
    object.addMembership(OvDsId(L"/ov/5/a"), L"share_list", 1, false);
    object.addMembership(OvDsId(L"/ov/5/b"), L"share_list", 1, false);
    object.addMembership(OvDsId(L"/ov/5/a"), L"comments", 1, false);
    // The filters combine: the empty name lets any name through and the path must match. Both
    // entries for "/ov/5/a" are therefore marked across two names, and the one for "/ov/5/b" stays
    // live.
    object.removeMembership(OvString(), OvDsId(L"/ov/5/a"));
    EXPECT_TRUE(object.getMemberships().at(L"share_list$/ov/5/a").isRemoved());
    EXPECT_TRUE(object.getMemberships().at(L"comments$/ov/5/a").isRemoved());
    EXPECT_FALSE(object.getMemberships().at(L"share_list$/ov/5/b").isRemoved());
}

TEST(OvDatastoreObjectTest, MembershipsRoundTripAndRemovedKeysBecomeNull)
{
    OvDatastoreObject object;
    object.addMembership(OvDsId(L"/ov/5/a"), L"share_list", 1, false);
    object.addMembership(OvDsId(L"/ov/5/b"), L"share_list", 2, false);
    // This is a reference to the object's own record, so the static save below meets a "vm" field
    // that already holds both keys. That is what makes the null for the erased key necessary.
    OvRecord& record = object.getRecord();

    // A key that leaves the map is left holding null, and reads back as gone.
    OvMembershipMap map = object.getMemberships();
    map.erase(L"share_list$/ov/5/a");
    OvDatastoreObject::saveMemberships(record, map);
    OvRecord vm;
    ASSERT_EQ(OvRecord::kFieldRead, record.getRecordField("vm", vm));
    // The field stays in the sub-record with a null value instead of vanishing, and the loader
    // skips it: two keys are stored, one membership comes back.
    EXPECT_EQ(OvValue::TYPE_NULL, vm.findField("share_list$/ov/5/a").getType());
    OvMembershipMap back;
    EXPECT_TRUE(OvDatastoreObject::loadMembershipsOrClear(throughBytes(record), back));
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ(OvString(L"share_list$/ov/5/b"), back.begin()->first);

    // Without memberships and without "vm" nothing is written.
    OvRecord plain;
    OvDatastoreObject::saveMemberships(plain, OvMembershipMap());
    EXPECT_FALSE(plain.findField("vm").isValid());
    // The map still holds the entry loaded above, so finding it empty afterwards shows that the
    // call clears its output even when there is no "vm" to read.
    EXPECT_FALSE(OvDatastoreObject::loadMembershipsOrClear(plain, back));
    EXPECT_TRUE(back.empty());
}

// The loader is all or nothing: one bad entry also discards the good ones next to it, so a caller
// does not get a partial map.
TEST(OvDatastoreObjectTest, UnreadableMembershipEmptiesTheWholeMap)
{
    OvDatastoreObject object;
    object.addMembership(OvDsId(L"/ov/5/a"), L"share_list", 1, false);
    OvRecord record = object.getRecord();
    OvRecord vm;
    // The sub-record works as a handle onto the stored field: what is set through it has to reach
    // the outer record, or the load below would succeed with one membership.
    record.findField("vm").getSubRecord(vm);
    vm.setIntField("zz_plain", 5); // a plain value where a membership belongs
    OvMembershipMap map;
    EXPECT_FALSE(OvDatastoreObject::loadMembershipsOrClear(record, map));
    EXPECT_TRUE(map.empty());

    // A membership sub-record without its rank: the same, and no exception.
    OvRecord broken = object.getRecord();
    OvRecord vm2;
    broken.findField("vm").getSubRecord(vm2);
    OvRecord entry;
    // Only "vn" is set, so the entry has the right shape, a sub-record, but lacks a value the
    // loader needs.
    entry.setStringField("vn", OvString(L"x"));
    vm2.getOrAddField("x$/ov/5/q").setRecord(entry, OvRecordField::FLAG_KEEP);
    OvDatastoreObject loaded;
    // Unlike a missing "p" or "dn", damaged memberships do not fail the load of the object.
    loaded.load(broken);
    EXPECT_TRUE(loaded.getMemberships().empty());
}

// Runs the same filters over three memberships, one of them removed. Results come in key order,
// and "comments" sorts before "share_list", so the full list reads 3, 1, 2 and not the order of
// adding.
TEST(OvDatastoreObjectTest, MembershipIteratorFilters)
{
    OvDatastoreObject object;
    object.addMembership(OvDsId(L"/ov/5/a"), L"share_list", 1, false);
    object.addMembership(OvDsId(L"/ov/5/b"), L"share_list", 2, false);
    object.addMembership(OvDsId(L"/ov/5/a"), L"comments", 3, false);
    object.removeMembership(L"comments", OvPath());
    OvMembershipMap& map = const_cast<OvMembershipMap&>(object.getMemberships());
    // Gives the removed entry a number to filter on: 50 is below the minimum of 60 in the "removed
    // after 60" case, so that case yields nothing, while a minimum of 0 lets it through.
    map.at(L"comments$/ov/5/a").setRemovalChid(50);

    struct Case {
        const char* what;
        OvMembershipFilter filter;
        std::vector<uint32_t> ranks;
    };
    // An empty path or name places no restriction, so the cases spell out just the part they test.
    auto filter = [](const wchar_t* path, const wchar_t* name, bool incl, bool only, int64_t min) {
        OvMembershipFilter f;
        f.vectorPath = OvPath(path);
        f.vectorName = name;
        f.includeRemoved = incl;
        f.removedOnly = only;
        f.minRemovalChid = min;
        return f;
    };
    // The first expected rank, 3 - 2, is simply 1: the live entries have ranks 1 and 2.
    const std::vector<Case> cases = {
        {"all live", filter(L"", L"", false, false, 0), {3 - 2, 2}},
        {"with removed", filter(L"", L"", true, false, 0), {3, 1, 2}},
        {"removed only", filter(L"", L"", true, true, 0), {3}},
        {"removed after 60", filter(L"", L"", true, true, 60), {}},
        {"by path", filter(L"/ov/5/a", L"", true, false, 0), {3, 1}},
        {"by name", filter(L"", L"share_list", false, false, 0), {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first pass iterates the object's map and the second the memberships read from its
        // record; both must give the same ranks in the same order.
        for (int source = 0; source < 2; ++source) {
            std::unique_ptr<OvMembershipIterator> it =
                source == 0 ? std::unique_ptr<OvMembershipIterator>(new OvMembershipIterator(object, c.filter))
                            : OvMembershipIterator::createForRecord(object.getRecord(), c.filter);
            std::vector<uint32_t> ranks;
            const OvRefVectorMembership* m = nullptr;
            while (it->getNext(m))
                ranks.push_back(m->getRank());
            EXPECT_EQ(c.ranks, ranks);
            // Once exhausted, the iterator keeps answering false, so another call after the end is
            // allowed.
            EXPECT_FALSE(it->getNext(m));
        }
    }
    // An iterator built without a source ends at once.
    OvMembershipIterator invalid;
    const OvRefVectorMembership* m = nullptr;
    EXPECT_FALSE(invalid.getNext(m));
}

// Shows the three ways to treat an absent field: some getters return a default, some throw, and
// some return an empty value and report the absence through a found flag.
TEST(OvDatastoreObjectTest, RecordAccessors)
{
    OvRecord empty;
    // Starts as true, so the first check for false proves that the accessor writes the flag.
    bool found = true;
    EXPECT_EQ(15u, OvDatastoreObject::getRecordFlags(empty));
    EXPECT_EQ(0u, OvDatastoreObject::getRecordDf(empty));
    EXPECT_EQ(0, OvDatastoreObject::getRecordRsch(empty));
    EXPECT_EQ(OvString(L"field lookup failed: p"),
              ovTestMessageOf<OvRecordException>([&] { OvDatastoreObject::getRecordPath(empty); }));
    EXPECT_EQ(OvString(L"field lookup failed: d"),
              ovTestMessageOf<OvRecordException>([&] { OvDatastoreObject::getRecordDeleted(empty); }));
    EXPECT_TRUE(OvDatastoreObject::getRecordPathIfAny(empty, found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_EQ(0, OvDatastoreObject::getRecordChid(empty, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(0, OvDatastoreObject::lookupInt64Field(empty, "ch", &found));
    EXPECT_TRUE(OvDatastoreObject::lookupRecordField(empty, "vm", &found).getUsedCount() == 0);
    EXPECT_FALSE(found);

    // Defaulted writes add nothing while the value is the default.
    OvDatastoreObject::setRecordCa(empty, OvString());
    OvDatastoreObject::setRecordRsch(empty, 0);
    OvDatastoreObject::setRecordClch(empty, 0);
    OvDatastoreObject::setRecordCr(empty, 0xFFFFFFFF);
    OvDatastoreObject::setRecordFs(empty, false);
    // Also covers the reads above: looking up an absent field does not create it.
    EXPECT_EQ(0u, empty.getUsedCount());

    OvRecord r;
    OvDatastoreObject::setRecordPath(r, OvDsId(L"/ov/2/x"));
    OvDatastoreObject::setRecordChid(r, 12);
    OvDatastoreObject::setRecordRsch(r, 4);
    OvDatastoreObject::setRecordClch(r, 5);
    OvDatastoreObject::setRecordCr(r, 8);
    OvDatastoreObject::setRecordFs(r, true);
    OvDatastoreObject::setRecordCa(r, L"agent");
    // "d" goes in through the general setter, under the same name that getRecordDeleted() reads.
    r.setBoolField("d", true);
    EXPECT_EQ(OvString(L"/ov/2/x"), OvDatastoreObject::getRecordPath(r).getPath());
    EXPECT_EQ(12, OvDatastoreObject::getRecordChid(r));
    EXPECT_EQ(4, OvDatastoreObject::getRecordRsch(r));
    EXPECT_TRUE(OvDatastoreObject::getRecordDeleted(r));
    // The static setters leave the same field flags as saving a whole object does.
    EXPECT_EQ(0x01, r.findField("rsch").getFlags());
    EXPECT_EQ(0x05, r.findField("clch").getFlags());
    EXPECT_EQ(0x01, r.findField("fs").getFlags());
    EXPECT_EQ(OvString(L"agent"), OvDatastoreObject::getRecordField<OvString>(r, "ca"));
    // The found pointer may be left out.
    EXPECT_EQ(4, OvDatastoreObject::lookupInt64Field(r, "rsch"));
    // Another value type counts as absent.
    EXPECT_EQ(OvString(L"field lookup failed: ca"),
              ovTestMessageOf<OvRecordException>([&] { OvDatastoreObject::getRecordField<bool>(r, "ca"); }));
}

// A new record's change id and creation time written together must give
// the record the two defaulted writes give one after the other: on a record
// without either field, with one or both already there (stamped or not), and
// with values equal to the default, which add nothing to a record without
// the field.
TEST(OvDatastoreObjectTest, ChangeIdAndCreationTimeTogetherPackAsWrittenApart)
{
    // "present" names the fields put into the record beforehand, and "stamped" says whether those
    // fields also get a revision.
    struct Case {
        const char* what;
        std::vector<const char*> present;
        bool stamped;
        int64_t clch;
        int64_t tc;
    };
    // In the last two cases a zero meets an existing field holding 7. It must overwrite that 7,
    // although the same zero would add nothing to a record without the field.
    const std::vector<Case> cases = {
        {"neither present", {}, false, 41, 1700000000},
        {"change id present", {"clch"}, false, 41, 1700000000},
        {"creation time present and stamped", {"tc"}, true, 41, 1700000000},
        {"both present and stamped", {"clch", "tc"}, true, 41, 1700000000},
        {"default change id, neither present", {}, false, 0, 1700000000},
        {"default creation time, present", {"tc"}, false, 41, 0},
        {"both default, both present", {"clch", "tc"}, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvRecord base = minimalRecord(L"/ov/2/x");
        for (const char* name : c.present) {
            OvRecordField f = base.getOrAddField(name);
            // The seed of 7 occurs in none of the cases, so a write that was skipped leaves a
            // visible difference from one that was made.
            f.setInt64(7, 0);
            if (c.stamped)
                f.setRevision({2, 3, 2, 3});
        }
        // Packing before the copies are made gives both ways the same packed starting point.
        base.pack();
        OvRecord together(base);
        OvDatastoreObject::setRecordClchAndTc(together, c.clch, c.tc);
        OvRecord apart(base);
        OvDatastoreObject::setRecordClch(apart, c.clch);
        apart.setInt64FieldDefault("tc", c.tc, 0, OvRecordField::FLAG_LOCAL);
        together.pack();
        apart.pack();
        const OvContigBuf* a = apart.getBuffer();
        const OvContigBuf* t = together.getBuffer();
        // Comparing bytes and not values means that field order, flags and revisions have to agree
        // too.
        EXPECT_EQ(std::vector<uint8_t>(a->getData(), a->getData() + a->getSize()),
                  std::vector<uint8_t>(t->getData(), t->getData() + t->getSize()));
    }
}

// Changes the copy in three places, a member, an extra record field and a membership, and then
// checks that the original kept its own.
TEST(OvDatastoreObjectTest, CopiesAreIndependent)
{
    OvDatastoreObject original;
    original.setDn(L"one");
    original.addMembership(OvDsId(L"/ov/5/a"), L"v", 1, false);
    // This field lives only in the record and has no member, so the copy has to duplicate the
    // record as well.
    original.getRecord().setStringField("extra", OvString(L"x"));

    OvDatastoreObject copy(original);
    copy.setDn(L"two");
    copy.getRecord().setStringField("extra", OvString(L"y"));
    copy.removeMembership(L"v", OvPath());

    OvString extra;
    original.getRecord().getStringField("extra", extra);
    EXPECT_EQ(OvString(L"x"), extra);
    EXPECT_EQ(OvString(L"one"), original.getDn());
    EXPECT_FALSE(original.getMemberships().begin()->second.isRemoved());
}
