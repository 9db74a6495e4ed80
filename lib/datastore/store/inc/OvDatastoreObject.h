// The base of every object the datastore stores: its identifier "p", display
// name "dn", change id "ch", deleted flag "d", reference-vector memberships
// "vm" and the bookkeeping fields the volumes maintain. An object keeps the
// record it was loaded from, so fields that no class of this process knows
// survive a load and a save. Static accessors read and write the common
// fields of a record without building an object. No lock: one owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "OvDsId.h"
#include "OvObject.h"
#include "OvRecord.h"
#include "OvRefVectorMembership.h"
#include "OvString.h"

class OvLogger;
class OvObjectType;
class OvResultSet;

class OvDatastoreObject : public OvObject {
public:
    static constexpr uint32_t kDefaultFlags = 15;      // "f": read (0x4) and write (0x8) for all
    static constexpr uint32_t kNoCreator = 0xFFFFFFFF; // "cr": no creator recorded
    static constexpr uint32_t kDefaultSp = 2000;       // "sp": ordering key

    OvDatastoreObject();
    // Copies the members and the cached record (the record's buffer is shared
    // copy-on-write); the copy belongs to no result set.
    OvDatastoreObject(const OvDatastoreObject& other);
    OvDatastoreObject& operator=(const OvDatastoreObject& other);
    ~OvDatastoreObject() override;

    // The registered type "OvDatastoreObject", the type of queries over all
    // datastore objects. Hides OvObject::getObjectType: on an object use
    // OvObject::getObjectType() for its own (most derived) type.
    static const OvObjectType& getObjectType();

    // The record becomes the cached record (the previous one is deleted), then
    // the members are loaded from it. Takes ownership; null is ignored.
    void attachRecord(OvRecord* record) override;
    // p, dn, ch, d (required on load), vm, then the defaulted bookkeeping
    // fields rsch, clch, tc, f, cr, ca, fs, sp, df.
    void exchange(OvExchangeContext& context) override;

    // The cached record (created empty when there is none) with the object
    // saved into it; fields the object does not exchange stay as they are.
    OvRecord& getRecord();
    // getRecord, handed over: the object keeps no record afterwards.
    std::unique_ptr<OvRecord> takeRecord();

    // An object of the record's type (nearest registered base for unknown
    // types) attached to a copy of the record; null when the type is not a
    // datastore object. createFromRecord consumes the record in every case.
    static std::unique_ptr<OvDatastoreObject> createFromRecord(std::unique_ptr<OvRecord> record);
    static std::unique_ptr<OvDatastoreObject> instantiate(const OvRecord& record);
    // A new object of the same type built from a copy of getRecord().
    std::unique_ptr<OvDatastoreObject> clone();

    // -1 for an empty identifier, else the identifier's bucket.
    int32_t getBucket() const;

    const OvDsId& getPath() const { return m_path; }
    void setPath(const OvPath& path) { m_path = OvDsId(path); }
    const OvString& getDn() const { return m_dn; }
    void setDn(const wchar_t* dn) { m_dn = dn ? dn : L""; }
    void setDn(const OvString& dn) { m_dn = dn; }
    int64_t getChid() const { return m_chid; }
    void setChid(int64_t chid) { m_chid = chid; }
    bool isDeleted() const { return m_deleted; }
    void setDeleted(bool deleted) { m_deleted = deleted; }
    int64_t getRsch() const { return m_rsch; }
    void setRsch(int64_t rsch) { m_rsch = rsch; }
    int64_t getClch() const { return m_clch; }
    void setClch(int64_t clch) { m_clch = clch; }
    int64_t getTc() const { return m_tc; }
    void setTc(int64_t tc) { m_tc = tc; }
    uint32_t getFlags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    uint32_t getCr() const { return m_cr; }
    void setCr(uint32_t cr) { m_cr = cr; }
    const OvString& getCa() const { return m_ca; }
    void setCa(const OvString& ca) { m_ca = ca; }
    bool getFs() const { return m_fs; }
    void setFs(bool fs) { m_fs = fs; }
    uint32_t getSp() const { return m_sp; }
    void setSp(uint32_t sp) { m_sp = sp; }
    uint32_t getDf() const { return m_df; }
    void setDf(uint32_t df) { m_df = df; }

    // The result set holding the object (not owned), or null.
    OvResultSet* getResultSet() const { return m_resultSet; }
    void setResultSet(OvResultSet* resultSet) { m_resultSet = resultSet; }

    // Memberships.
    const OvMembershipMap& getMemberships() const { return m_memberships; }
    // Finds or inserts the entry of the key built from the arguments and sets
    // it: not removed, removal change id 0 (an existing entry keeps its orphan
    // flag).
    void addMembership(const OvPath& vectorPath, const OvString& vectorName, uint32_t rank, bool singleEntry);
    // Marks every matching entry removed (empty name or path: any). A removed
    // single-entry membership is also entered under its full key
    // (name$path), not single-entry, so the removal reaches both forms.
    void removeMembership(const OvString& vectorName, const OvPath& vectorPath);
    // The first entry in key order that matches (removed ones only when
    // asked), or null.
    const OvRefVectorMembership* findMembership(const OvPath& vectorPath, const OvString& vectorName,
                                                bool includeRemoved) const;
    // "vm" of the record into map: false and the map emptied when the field
    // is absent or cannot be read.
    static bool loadMembershipsOrClear(const OvRecord& record, OvMembershipMap& map);
    // map as "vm": into an existing field (keys that left the map become
    // null), added only when the map is not empty.
    static void saveMemberships(OvRecord& record, const OvMembershipMap& map);

    // Record-level accessors of the common fields. The throwing lookups throw
    // OvRecordException "field lookup failed: <name>".
    static OvDsId getRecordPath(const OvRecord& record);
    static OvDsId getRecordPathIfAny(const OvRecord& record, bool& found);
    static int64_t getRecordChid(const OvRecord& record);
    static int64_t getRecordChid(const OvRecord& record, bool& found);
    static bool getRecordDeleted(const OvRecord& record);
    static uint32_t getRecordFlags(const OvRecord& record); // 15 when absent
    static uint32_t getRecordDf(const OvRecord& record);    // 0 when absent
    static int64_t getRecordRsch(const OvRecord& record);   // 0 when absent
    static void setRecordPath(OvRecord& record, const OvPath& path);
    static void setRecordChid(OvRecord& record, int64_t chid);
    static void setRecordRsch(OvRecord& record, int64_t rsch);
    static void setRecordClch(OvRecord& record, int64_t clch);
    // A new record's client change id and creation time (local, as the
    // object writes it): what setRecordClch and the defaulted "tc" write one
    // at a time, with one insertion into the table for both.
    static void setRecordClchAndTc(OvRecord& record, int64_t clch, int64_t tc);
    static void setRecordCr(OvRecord& record, uint32_t cr);
    static void setRecordFs(OvRecord& record, bool fs);
    static void setRecordCa(OvRecord& record, const OvString& ca);

    // Typed lookup for bool, OvDsId, OvString, int64_t and OvRecord: the value
    // when the record holds the field with that type. Otherwise, with a found
    // flag, false and an empty or zero value; without one, the throw above.
    template <class T>
    static T getRecordField(const OvRecord& record, const char* name, bool* found = nullptr);
    static int64_t lookupInt64Field(const OvRecord& record, const char* name, bool* found = nullptr);
    static OvRecord lookupRecordField(const OvRecord& record, const char* name, bool* found = nullptr);

    static OvLogger* s_plog;

private:
    void copyMembers(const OvDatastoreObject& other);

    // Destroyed in reverse order: agent name, record, memberships, display
    // name, identifier.
    OvDsId m_path;
    OvString m_dn;
    int64_t m_chid;
    bool m_deleted;
    OvMembershipMap m_memberships;
    int64_t m_rsch;
    int64_t m_clch;
    int64_t m_tc;
    uint32_t m_flags;
    uint32_t m_cr;
    std::unique_ptr<OvRecord> m_record;
    OvString m_ca;
    bool m_fs;
    uint32_t m_sp;
    uint32_t m_df;
    OvResultSet* m_resultSet;
};

// "null", or the text dump of the object's record (fields it does not know
// included).
std::wostream& operator<<(std::wostream& os, const OvDatastoreObject* object);

template <>
bool OvDatastoreObject::getRecordField<bool>(const OvRecord&, const char*, bool*);
template <>
OvDsId OvDatastoreObject::getRecordField<OvDsId>(const OvRecord&, const char*, bool*);
template <>
OvString OvDatastoreObject::getRecordField<OvString>(const OvRecord&, const char*, bool*);
template <>
int64_t OvDatastoreObject::getRecordField<int64_t>(const OvRecord&, const char*, bool*);
template <>
OvRecord OvDatastoreObject::getRecordField<OvRecord>(const OvRecord&, const char*, bool*);
