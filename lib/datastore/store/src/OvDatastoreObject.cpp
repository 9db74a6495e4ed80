/*
 * Carries the common fields of a datastore object between its members and the record it keeps.
 * attachRecord takes a record and loads the members from it, and getRecord saves the members back
 * into that same record, with exchange handling both directions. Cloning, taking and printing go
 * through getRecord, so they see the current members. The static accessors read and write the same
 * fields straight in a record and must agree with exchange on name, type, default and flags.
 * Memberships are marked removed, not erased, so that the removal can be stored.
 */
#include "OvDatastoreObject.h"

#include <vector>

#include "OvException.h"
#include "OvLog.h"
#include "OvMembershipIterator.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvRecordDump.h"
#include "OvRecordExchangeT.h"
#include "OvUtf8.h"

OvLogger* OvDatastoreObject::s_plog = ovGetLogger(L"datastore.datastore_object");

namespace {

OvObjectFactoryT<OvDatastoreObject> s_datastoreObjectFactory(L"OvDatastoreObject", L"OvObject");

constexpr uint8_t kLocal = OvRecordField::FLAG_LOCAL;
constexpr uint8_t kLocalResolved = OvRecordField::FLAG_LOCAL | OvRecordField::FLAG_RESOLVED;
constexpr uint8_t kKeep = OvRecordField::FLAG_KEEP;

} // namespace

// The starting values repeat the defaults that exchange passes, such as 15 for f and 2000 for sp;
// keep the two in step.
OvDatastoreObject::OvDatastoreObject()
    : m_chid(0), m_deleted(false), m_rsch(0), m_clch(0), m_tc(0), m_flags(kDefaultFlags), m_cr(kNoCreator),
      m_fs(false), m_sp(kDefaultSp), m_df(0), m_resultSet(nullptr)
{
}

OvDatastoreObject::OvDatastoreObject(const OvDatastoreObject& other) : OvObject(other), m_resultSet(nullptr)
{
    copyMembers(other);
}

// The target keeps its own result set, because copyMembers leaves m_resultSet alone; the copy
// constructor starts with none.
OvDatastoreObject& OvDatastoreObject::operator=(const OvDatastoreObject& other)
{
    if (this != &other)
        copyMembers(other);
    return *this;
}

void OvDatastoreObject::copyMembers(const OvDatastoreObject& other)
{
    m_path = other.m_path;
    m_dn = other.m_dn;
    m_chid = other.m_chid;
    m_deleted = other.m_deleted;
    m_memberships = other.m_memberships;
    m_rsch = other.m_rsch;
    m_clch = other.m_clch;
    m_tc = other.m_tc;
    m_flags = other.m_flags;
    m_cr = other.m_cr;
    m_record.reset(other.m_record ? new OvRecord(*other.m_record) : nullptr);
    m_ca = other.m_ca;
    m_fs = other.m_fs;
    m_sp = other.m_sp;
    m_df = other.m_df;
}

OvDatastoreObject::~OvDatastoreObject() = default;

const OvObjectType& OvDatastoreObject::getObjectType()
{
    return OvObjectManager::instance().findFactory(OvString(L"OvDatastoreObject"))->getType();
}

void OvDatastoreObject::attachRecord(OvRecord* record)
{
    if (!record)
        return;
    // The object owns the record before load runs, so a load that throws does not leak it; the
    // previous record is already gone by then.
    m_record.reset(record);
    load(*m_record);
}

void OvDatastoreObject::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<OvDsId>::exchange(m_path, "p", context);
    OvRecordExchangeT<OvString>::exchange(m_dn, "dn", context);
    OvRecordExchangeT<int64_t>::exchange(m_chid, "ch", context);
    OvRecordExchangeT<bool>::exchange(m_deleted, "d", context);
    // The returned flag is ignored, so an absent or unreadable vm loads as no memberships and the
    // load goes on.
    if (context.isLoad())
        loadMembershipsOrClear(*context.record, m_memberships);
    else
        saveMemberships(*context.record, m_memberships);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_rsch, "rsch", 0, context, kLocal);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_clch, "clch", 0, context, kLocalResolved);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_tc, "tc", 0, context, kLocal);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_flags, "f", kDefaultFlags, context, kKeep);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_cr, "cr", kNoCreator, context, kKeep);
    OvRecordExchangeT<OvString>::exchangeDefault(m_ca, "ca", OvString(), context, kKeep);
    OvRecordExchangeT<bool>::exchangeDefault(m_fs, "fs", false, context, kLocal);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_sp, "sp", kDefaultSp, context, kKeep);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_df, "df", 0, context, kKeep);
}

// Each call saves again, so a change made through a setter reaches the record with the next call.
// The reference follows the cached record, which attachRecord and assignment destroy and
// takeRecord hands over.
OvRecord& OvDatastoreObject::getRecord()
{
    if (!m_record)
        m_record.reset(new OvRecord());
    save(*m_record);
    return *m_record;
}

std::unique_ptr<OvRecord> OvDatastoreObject::takeRecord()
{
    getRecord();
    // The move leaves m_record null, so a later getRecord starts from an empty record and no
    // longer has the fields that only the old one held.
    return std::move(m_record);
}

std::unique_ptr<OvDatastoreObject> OvDatastoreObject::createFromRecord(std::unique_ptr<OvRecord> record)
{
    if (!record)
        return nullptr;
    return instantiate(*record);
}

std::unique_ptr<OvDatastoreObject> OvDatastoreObject::instantiate(const OvRecord& record)
{
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(record.getObjectType()));
    // The cast gives null both for a missing object and for one of another class; object still
    // owns it then, so the early return frees it.
    auto* datastoreObject = dynamic_cast<OvDatastoreObject*>(object.get());
    if (!datastoreObject)
        return nullptr;
    object.release();
    std::unique_ptr<OvDatastoreObject> result(datastoreObject);
    result->attachRecord(new OvRecord(record));
    return result;
}

std::unique_ptr<OvDatastoreObject> OvDatastoreObject::clone() { return instantiate(getRecord()); }

// The empty test comes first because OvDsId::getBucket would log a failed parse.
int32_t OvDatastoreObject::getBucket() const { return m_path.isEmpty() ? -1 : m_path.getBucket(); }

void OvDatastoreObject::addMembership(const OvPath& vectorPath, const OvString& vectorName, uint32_t rank,
                                      bool singleEntry)
{
    // A single-entry key is the name alone, so a second call with another path overwrites the same
    // entry: items for /ov/7/a and then for /ov/7/b leaves one entry, pointing at b. With full
    // keys the two calls give items$/ov/7/a and items$/ov/7/b.
    OvRefVectorMembership& entry = m_memberships[OvRefVectorMembership::makeKey(vectorPath, vectorName, singleEntry)];
    entry.setVectorPath(vectorPath);
    entry.setVectorName(vectorName);
    entry.setRank(rank);
    entry.setSingleEntry(singleEntry);
    entry.setRemoved(false);
    entry.setRemovalChid(0);
}

void OvDatastoreObject::removeMembership(const OvString& vectorName, const OvPath& vectorPath)
{
    std::vector<OvRefVectorMembership> fullKeyed;
    for (auto& entry : m_memberships) {
        OvRefVectorMembership& m = entry.second;
        if (!vectorPath.isEmpty() && vectorPath.getPath() != m.getVectorPath().getPath())
            continue;
        if (!vectorName.empty() && vectorName != m.getVectorName())
            continue;
        m.setRemoved(true);
        m.setRemovalChid(0);
        m.setOrphan(false);
        if (m.isSingleEntry()) {
            // The copy is taken after the marks are set, so it carries them. A single entry items
            // for /ov/7/a gives a second, removed entry items$/ov/7/a, which replaces one already
            // under that key, rank included.
            OvRefVectorMembership copy(m);
            copy.setSingleEntry(false);
            fullKeyed.push_back(copy);
        }
    }
    // Entered after the walk so the walk never meets its own insertions.
    for (const OvRefVectorMembership& m : fullKeyed)
        m_memberships[m.getKey()] = m;
}

const OvRefVectorMembership* OvDatastoreObject::findMembership(const OvPath& vectorPath, const OvString& vectorName,
                                                               bool includeRemoved) const
{
    OvMembershipFilter filter;
    filter.vectorPath = vectorPath;
    filter.vectorName = vectorName;
    filter.includeRemoved = includeRemoved;
    // The result points into m_memberships: adding entries keeps it valid, but loading or
    // assigning the object destroys the entry.
    for (const auto& entry : m_memberships) {
        if (filter.passes(entry.second))
            return &entry.second;
    }
    return nullptr;
}

bool OvDatastoreObject::loadMembershipsOrClear(const OvRecord& record, OvMembershipMap& map)
{
    map.clear();
    const OvRecordField field = record.findField("vm");
    OvRecord entries(nullptr);
    if (!field.isValid() || !field.getSubRecord(entries))
        return false;
    const uint32_t count = entries.getUsedCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OvRecordField entry = entries.getFieldAt(i);
        // saveMemberships leaves null under a key that is no longer in the map, so null means no
        // entry and not bad data.
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        OvRefVectorMembership membership;
        bool loaded = false;
        try {
            loaded = entry.loadObject(membership);
        } catch (const OvException&) {
            // A membership without its required fields spoils the whole map,
            // exactly as an entry that is no record at all.
            loaded = false;
        }
        // All or nothing: when the second of three entries fails, the first is dropped too and the
        // third is not read.
        if (!loaded) {
            map.clear();
            return false;
        }
        // The key is the stored field name, not one rebuilt by makeKey, and emplace keeps the
        // first of two equal names.
        map.emplace(utf8ToWide(entry.getName()), membership);
    }
    return true;
}

void OvDatastoreObject::saveMemberships(OvRecord& record, const OvMembershipMap& map)
{
    // An empty map still goes into an existing vm, so that the old keys are cleared; without the
    // field nothing is added.
    OvRecordField field = record.findField("vm");
    if (!field.isValid() && map.empty())
        return;
    std::map<OvString, OvObject*> objects;
    for (const auto& entry : map)
        objects[entry.first] = const_cast<OvRefVectorMembership*>(&entry.second); // only saved from
    (field.isValid() ? field : record.getOrAddField("vm")).setObjectMap(objects);
}

namespace {

template <class T>
T missing(const char* name, bool* found)
{
    if (!found)
        OV_THROW_L(OvDatastoreObject::s_plog, OvRecordException(L"field lookup failed: " + utf8ToWide(name)));
    *found = false;
    return T();
}

template <class T>
T present(const T& value, bool* found)
{
    if (found)
        *found = true;
    return value;
}

} // namespace

// The specialisations differ in the typed getter they call. A result other than kFieldRead ends in
// missing, so callers cannot tell an absent field from one of the wrong type.
template <>
bool OvDatastoreObject::getRecordField<bool>(const OvRecord& record, const char* name, bool* found)
{
    bool value = false;
    if (record.getBoolField(name, value) != OvRecord::kFieldRead)
        return missing<bool>(name, found);
    return present(value, found);
}

template <>
OvDsId OvDatastoreObject::getRecordField<OvDsId>(const OvRecord& record, const char* name, bool* found)
{
    OvPath value;
    if (record.getPathField(name, value) != OvRecord::kFieldRead)
        return missing<OvDsId>(name, found);
    return present(OvDsId(value), found);
}

template <>
OvString OvDatastoreObject::getRecordField<OvString>(const OvRecord& record, const char* name, bool* found)
{
    OvString value;
    if (record.getStringField(name, value) != OvRecord::kFieldRead)
        return missing<OvString>(name, found);
    return present(value, found);
}

template <>
int64_t OvDatastoreObject::getRecordField<int64_t>(const OvRecord& record, const char* name, bool* found)
{
    int64_t value = 0;
    if (record.getInt64Field(name, value) != OvRecord::kFieldRead)
        return missing<int64_t>(name, found);
    return present(value, found);
}

template <>
OvRecord OvDatastoreObject::getRecordField<OvRecord>(const OvRecord& record, const char* name, bool* found)
{
    OvRecord value;
    if (record.getRecordField(name, value) != OvRecord::kFieldRead)
        return missing<OvRecord>(name, found);
    return present(value, found);
}

int64_t OvDatastoreObject::lookupInt64Field(const OvRecord& record, const char* name, bool* found)
{
    return getRecordField<int64_t>(record, name, found);
}

OvRecord OvDatastoreObject::lookupRecordField(const OvRecord& record, const char* name, bool* found)
{
    return getRecordField<OvRecord>(record, name, found);
}

OvDsId OvDatastoreObject::getRecordPath(const OvRecord& record) { return getRecordField<OvDsId>(record, "p"); }

OvDsId OvDatastoreObject::getRecordPathIfAny(const OvRecord& record, bool& found)
{
    return getRecordField<OvDsId>(record, "p", &found);
}

int64_t OvDatastoreObject::getRecordChid(const OvRecord& record) { return getRecordField<int64_t>(record, "ch"); }

int64_t OvDatastoreObject::getRecordChid(const OvRecord& record, bool& found)
{
    return getRecordField<int64_t>(record, "ch", &found);
}

// A record without d throws here, unlike the flags, df and rsch lookups below, which fall back to
// a default.
bool OvDatastoreObject::getRecordDeleted(const OvRecord& record) { return getRecordField<bool>(record, "d"); }

uint32_t OvDatastoreObject::getRecordFlags(const OvRecord& record)
{
    uint32_t flags = 0;
    // The default must equal the one in exchange, because a record may leave out f when it is 15.
    record.getUIntFieldDefault("f", flags, kDefaultFlags);
    return flags;
}

uint32_t OvDatastoreObject::getRecordDf(const OvRecord& record)
{
    uint32_t df = 0;
    record.getUIntFieldDefault("df", df, 0);
    return df;
}

int64_t OvDatastoreObject::getRecordRsch(const OvRecord& record)
{
    int64_t rsch = 0;
    record.getInt64FieldDefault("rsch", rsch, 0);
    return rsch;
}

void OvDatastoreObject::setRecordPath(OvRecord& record, const OvPath& path) { record.setPathField("p", path); }

void OvDatastoreObject::setRecordChid(OvRecord& record, int64_t chid) { record.setInt64Field("ch", chid); }

void OvDatastoreObject::setRecordRsch(OvRecord& record, int64_t rsch)
{
    record.setInt64FieldDefault("rsch", rsch, 0, kLocal);
}

void OvDatastoreObject::setRecordClch(OvRecord& record, int64_t clch)
{
    record.setInt64FieldDefault("clch", clch, 0, kLocalResolved);
}

void OvDatastoreObject::setRecordClchAndTc(OvRecord& record, int64_t clch, int64_t tc)
{
    // A value equal to its default is written only into a field that
    // exists: the defaulted setters decide that.
    if (clch == 0 || tc == 0) {
        // With clch 5 and tc 0 on a record that has neither, clch is added and tc is not; the path
        // below would add both.
        setRecordClch(record, clch);
        record.setInt64FieldDefault("tc", tc, 0, kLocal);
        return;
    }
    static const char* const kNames[] = {"clch", "tc"};
    OvRecordField fields[2];
    record.getOrAddFields(kNames, 2, fields);
    // The fields come back in the order of kNames, so index 0 is clch and index 1 is tc; the flags
    // must match those in exchange.
    fields[0].setInt64(clch, kLocalResolved);
    fields[1].setInt64(tc, kLocal);
}

void OvDatastoreObject::setRecordCr(OvRecord& record, uint32_t cr)
{
    record.setUIntFieldDefault("cr", cr, kNoCreator, kKeep);
}

void OvDatastoreObject::setRecordFs(OvRecord& record, bool fs) { record.setBoolFieldDefault("fs", fs, false, kLocal); }

void OvDatastoreObject::setRecordCa(OvRecord& record, const OvString& ca)
{
    record.setStringFieldDefault("ca", ca, OvString(), kKeep);
}

// Printing saves the members into the cached record even through a const pointer, so it belongs on
// the owner thread like other changes.
std::wostream& operator<<(std::wostream& os, const OvDatastoreObject* object)
{
    if (!object)
        return os << L"null";
    // The cached record is a cache: refreshing it does not change the object.
    return os << const_cast<OvDatastoreObject*>(object)->getRecord();
}
