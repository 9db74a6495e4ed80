#include "OvRecordConflicts.h"

#include <algorithm>
#include <iomanip>
#include <string>
#include <vector>

#include "OvBlock.h"
#include "OvContigBuf.h"
#include "OvException.h"
#include "OvFieldMergeWalk.h"
#include "OvLog.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRecordField.h"
#include "OvUtf8.h"
#include "OvValue.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"framework.record.conflicts");

constexpr uint8_t kLocal = OvRecordField::FLAG_LOCAL;
constexpr uint8_t kResolved = OvRecordField::FLAG_RESOLVED;
constexpr uint8_t kTransient = OvRecordField::FLAG_TRANSIENT;
// Slots of a field block: name, data, revision stamp.
constexpr uint32_t kMergeNameSlot = 0;
constexpr uint32_t kMergeDataSlot = 1;
constexpr uint32_t kMergeStampSlot = 2;

struct Decision {
    bool accepted = false;
    // A local save's stamped field that TO lacks: the merge refuses it.
    bool fault = false;
    const wchar_t* reason = L"unknown";
    OvRevision stamp;
};

// One side of a field pair as the rules see it: absent, or flags and stamp.
struct Side {
    bool present = false;
    uint8_t flags = 0;
    OvRevision rev;
    std::string name;

    explicit Side(const OvRecordField& field)
    {
        if (field.isValid()) {
            present = true;
            flags = field.getFlags();
            rev = field.getRevision();
            name = field.getName();
        }
    }
    // A present field whose block the caller decoded; the rules never read
    // the name.
    Side(uint8_t fieldFlags, const OvRevision& stamp) : present(true), flags(fieldFlags), rev(stamp) {}
    bool unrevised() const { return rev.currentVolume == 0; }
};

Decision accept(const wchar_t* reason)
{
    Decision d;
    d.accepted = true;
    d.reason = reason;
    return d;
}

Decision reject(const wchar_t* reason)
{
    Decision d;
    d.reason = reason;
    return d;
}

Decision decideLocalSave(const Side& f, const Side& t)
{
    if (f.flags & kResolved)
        return reject(L"memory is manually resolved");
    if (t.present && (t.flags & kResolved))
        return reject(L"server is manually resolved");
    if (f.unrevised())
        return accept(L"dirty");
    if (t.present)
        return reject(L"not dirty");
    Decision d = reject(L"not dirtied and not in TO");
    d.fault = true;
    return d;
}

// FROM is the client's version, TO the server's.
Decision decideUpload(const Side& f, const Side& t)
{
    if (f.flags & kLocal)
        return reject(L"client is local");
    if (f.flags & kResolved)
        return accept(L"client is manually resolved");
    if (f.unrevised())
        return decideLocalSave(f, t);
    if (!t.present)
        return accept(L"not on server");
    if (t.flags & kResolved)
        return accept(L"server is manually resolved");
    if (t.flags & kLocal)
        return reject(L"server is local");
    if (f.rev.masterVolume == f.rev.currentVolume && f.rev.masterNumber == f.rev.currentNumber)
        return reject(L"client is unchanged");
    if (f.rev.masterVolume == t.rev.currentVolume && f.rev.masterNumber == t.rev.currentNumber)
        return accept(L"client is based on server and made a change");
    if (f.rev.currentVolume != t.rev.currentVolume)
        return reject(L"client is older than server (different master volume)");
    if (f.rev.currentNumber > t.rev.currentNumber)
        return accept(L"server is based on client volume and client version is newer");
    return reject(L"server is based on client volume and client version is not newer");
}

// FROM is the server's version, TO the client's.
Decision decideDownload(const Side& f, const Side& t)
{
    if (f.flags & kLocal)
        return reject(L"server is local");
    if (f.flags & kResolved)
        return reject(L"server is manually resolved");
    if (f.unrevised())
        return decideLocalSave(f, t);
    if (!t.present)
        return accept(L"not on client");
    if (t.flags & kResolved)
        return reject(L"client is manually resolved");
    if (t.flags & kLocal)
        return reject(L"client is local");
    if (f.rev.currentVolume == t.rev.masterVolume && f.rev.currentNumber == t.rev.masterNumber)
        return reject(L"sync re-download");
    if (t.rev.currentVolume != f.rev.currentVolume)
        return accept(L"sync download of change from different client");
    if (f.rev.currentNumber >= t.rev.currentNumber)
        return accept(L"sync download of latest client version");
    return reject(L"sync download of old client version");
}

Decision decide(const Side& f, const Side& t, const OvMergeOrigin& origin)
{
    Decision d;
    switch (origin.type) {
    case OvMergeOrigin::LOCAL_SAVE:
    case OvMergeOrigin::LOCAL_SAVE_SERVER:
        d = decideLocalSave(f, t);
        break;
    case OvMergeOrigin::SYNC_UPLOAD:
        d = decideUpload(f, t);
        break;
    case OvMergeOrigin::SYNC_DOWNLOAD:
        d = decideDownload(f, t);
        break;
    default:
        return reject(L"unknown");
    }
    if (!d.accepted || d.fault)
        return d;

    // The stamp says which version the field now holds: a downloaded field is
    // exactly the server's version, an uploaded one keeps the server's master
    // and takes the client's change; anything changed here is a new change of
    // this volume.
    const bool synced = origin.type == OvMergeOrigin::SYNC_UPLOAD || origin.type == OvMergeOrigin::SYNC_DOWNLOAD;
    if (origin.type == OvMergeOrigin::SYNC_DOWNLOAD && !f.unrevised()) {
        d.stamp = {f.rev.currentVolume, f.rev.currentNumber, f.rev.currentVolume, f.rev.currentNumber};
    } else if (synced && !f.unrevised()) {
        d.stamp = {t.rev.masterVolume, t.rev.masterNumber, f.rev.currentVolume, f.rev.currentNumber};
    } else if (t.present) {
        d.stamp = {t.rev.masterVolume, t.rev.masterNumber, origin.volumeId, t.rev.currentNumber + 1};
    } else {
        d.stamp = {0, 0, origin.volumeId, 1};
    }
    return d;
}

// 4 blanks per level, the name right-aligned in 10 columns, ": ".
OvString linePrefix(int depth, const char* name)
{
    OvString wname;
    fromUtf8(name, wname);
    OvString prefix(4 * depth, L' ');
    if (wname.size() < 10)
        prefix.append(10 - wname.size(), L' ');
    return prefix + wname + L": ";
}

// The secret field names at one level of the merge, for its value trace:
// those the level's own type declares, and those a parent level named
// through this level's field ("login.pwdhash" below the field "login").
std::vector<std::string> secretsOf(const OvRecord& record, const std::vector<std::string>& fromParent)
{
    std::vector<std::string> names = OvObjectManager::instance().secretFields(record.getObjectType());
    names.insert(names.end(), fromParent.begin(), fromParent.end());
    return names;
}

std::vector<std::string> secretsBelow(const std::vector<std::string>& secrets, const char* field)
{
    const std::string prefix = std::string(field) + ".";
    std::vector<std::string> below;
    for (const std::string& name : secrets) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            below.push_back(name.substr(prefix.size()));
    }
    return below;
}

void merge(const OvRecord& from, OvRecord& to, const OvMergeOrigin& origin, int depth,
           const std::vector<std::string>& parentSecrets)
{
    if (to.getObjectType().isEmpty() && !from.getObjectType().isEmpty())
        to.setObjectType(from.getObjectType());
    // Only the value trace needs them: looked up when it is on.
    const std::vector<std::string> secrets =
        OV_LOG_ENABLED(s_plog, 9) ? secretsOf(to, parentSecrets) : std::vector<std::string>();

    OvFieldMergeWalk walk(from, to);
    while (walk.next()) {
        // TO's side of the pair, including a field created for FROM's below.
        bool toPresent = walk.hasB();
        if (!walk.hasA()) {
            OV_LOG(s_plog, 8, linePrefix(depth, walk.b().getName()) << L"skipped because not in FROM");
        } else {
            const OvRecordField& f = walk.a();
            const Side fSide(f);
            const Decision d = decide(fSide, Side(walk.b()), origin);
            if (d.fault)
                OV_THROW_L(OvRecord::s_plog, OvRecordException(L"in-memory field '" + ovFromOsString(fSide.name) +
                                                                L"' not dirtied, and does not exist in new record"));
            // Built only for the log: a merge runs on every save.
            const OvString prefix = OV_LOG_ENABLED(s_plog, 8) ? linePrefix(depth, fSide.name.c_str()) : OvString();
            if (d.accepted) {
                OV_LOG(s_plog, 8, prefix << L"accepted because " << d.reason);
                OV_LOG(s_plog, 9, prefix << L"    new info is " << d.stamp.masterVolume << L'.'
                                         << d.stamp.masterNumber << L'.' << d.stamp.currentVolume << L'.'
                                         << d.stamp.currentNumber);
                if (!(fSide.flags & kTransient)) {
                    if (!walk.hasB()) {
                        OV_LOG(s_plog, 9, prefix << L"    field does not exist, creating");
                        walk.insertIntoB(to, fSide.name.c_str());
                        toPresent = true;
                    }
                    OvRecordField& t = walk.b();
                    if (f.getType() == OvValue::TYPE_RECORD) {
                        t.makeRecord(32);
                        t.setFlags(fSide.flags);
                        OV_LOG(s_plog, 9, prefix << L"    new value is a subrecord");
                    } else {
                        OvValue value;
                        f.getValue(value);
                        t.setValue(value, fSide.flags);
                        if (std::find(secrets.begin(), secrets.end(), fSide.name) != secrets.end())
                            OV_LOG(s_plog, 9, prefix << L"    new value is <hidden>");
                        else
                            OV_LOG(s_plog, 9, prefix << L"    new value is " << value);
                    }
                    t.setRevision(d.stamp);
                } else if (walk.hasB()) {
                    // A transient field's value never travels; only its state does.
                    walk.b().setFlags(fSide.flags);
                    walk.b().setRevision(d.stamp);
                }
            } else {
                OV_LOG(s_plog, 8, prefix << L"rejected because " << d.reason);
            }
        }

        const char* name = walk.hasA() ? walk.a().getName() : walk.b().getName();
        if (!walk.hasA() || !toPresent) {
            OV_LOG(s_plog, 9, linePrefix(depth, name) << L"- not recursing into because TO or FROM field is invalid");
            continue;
        }
        const OvRecordField& f = walk.a();
        const OvRecordField& t = walk.b();
        if (f.getType() != OvValue::TYPE_RECORD || t.getType() != OvValue::TYPE_RECORD) {
            OV_LOG(s_plog, 9, linePrefix(depth, name) << L"- not recursing into because TO or FROM field is not a record ");
            continue;
        }
        const bool synced = origin.type == OvMergeOrigin::SYNC_UPLOAD || origin.type == OvMergeOrigin::SYNC_DOWNLOAD;
        if (synced && ((f.getFlags() | t.getFlags()) & kLocal)) {
            OV_LOG(s_plog, 9, linePrefix(depth, name) << L"- not recursing into because TO or FROM field is local ");
            continue;
        }
        OV_LOG(s_plog, 9, linePrefix(depth, name) << L"recursing");
        OvRecord fromSub(nullptr);
        OvRecord toSub(nullptr);
        f.getRecord(fromSub);
        t.getSubRecord(toSub);
        merge(fromSub, toSub, origin, depth + 1, secretsBelow(secrets, name));
    }
}

// A field block as the merge may take it whole: name, value and stamp slots,
// a value (not a sub-record, not an empty slot) and only stored flags. The
// block is decoded once and its flags and stamp handed back for the rules;
// false for anything else, which the general merge takes, errors included.
bool readPlainValueField(const OvContigBuf& buf, uint32_t field, uint8_t& flags, OvRevision& stamp)
{
    const OvBlockHeader h = OvBlock::decode(buf, field);
    if (h.count <= kMergeStampSlot || h.dataLength() < 1 || !OvBlock::getSubBlock(buf, h, kMergeNameSlot))
        return false;
    flags = buf.getData()[h.dataStart];
    if ((flags & ~OvRecordField::kStoredFlags) || (flags & kTransient))
        return false;
    const uint32_t data = OvBlock::getSubBlock(buf, h, kMergeDataSlot);
    if (!data || OvBlock::decode(buf, data).type == OV_BLOCK_RECORD)
        return false;
    stamp = OvRecordField::readRevision(buf, OvBlock::getSubBlock(buf, h, kMergeStampSlot));
    return true;
}

// The merge into a record that has no fields yet (a new record's save, a
// first download) when the rules take every field of FROM as it is: TO
// becomes FROM's tree with only the stamps the rules give rewritten, instead
// of being rebuilt field by field, which costs an insertion, a value copy and
// a stamp per field. The tree is the one the general merge builds. Anything
// the rules treat otherwise (a field rejected or refused, a transient field,
// a sub-record, a field block of another layout) or a TO that others view or
// that has another type is left to the general merge, errors included. A
// null TO is an empty one that was never built.
bool mergeIntoEmpty(const OvRecord& from, OvRecord& to, const OvMergeOrigin& origin)
{
    if (from.isNull() || (!to.isNull() && (to.getUsedCount() != 0 || to.getSlot().use_count() != 1)))
        return false;
    if (!to.getObjectType().isEmpty() && to.getObjectType() != from.getObjectType())
        return false;
    const OvContigBuf& src = *from.getBuffer();
    // The table of contents read once, each field block once below.
    const OvBlockHeader toc = OvBlock::decode(src, from.getTocBlock());
    if (toc.dataLength() < 4)
        return false;
    const uint32_t count = ovGetU32(src.getData() + toc.dataStart);
    if (count > toc.count)
        return false;
    const Side absent{OvRecordField()};
    struct Restamp {
        uint32_t field;
        OvRevision stamp;
    };
    std::vector<Restamp> restamps;
    restamps.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t field = OvBlock::getSubBlock(src, toc, i);
        uint8_t flags = 0;
        OvRevision stamp;
        if (!field || !readPlainValueField(src, field, flags, stamp))
            return false;
        const Decision d = decide(Side(flags, stamp), absent, origin);
        if (!d.accepted || d.fault)
            return false;
        if (d.stamp != stamp)
            restamps.push_back({field, d.stamp});
    }

    to = from;
    if (restamps.empty())
        return true;
    // Room for the stamps and for the bookkeeping fields a save adds next,
    // so that neither grows the copy again.
    OvContigBuf& buf = OvRecord::getWritableBuffer(to.getSlot(), 24 * count + 512);
    uint32_t shared = 0;
    OvRevision sharedStamp;
    for (const Restamp& r : restamps) {
        if (r.stamp.isZero()) {
            OvBlock::setSubBlock(buf, r.field, kMergeStampSlot, 0);
            continue;
        }
        if (!shared || r.stamp != sharedStamp) {
            shared = OvRecordField::appendRevision(buf, r.stamp);
            sharedStamp = r.stamp;
        }
        OvBlock::setSubBlock(buf, r.field, kMergeStampSlot, shared);
    }
    return true;
}

} // namespace

void resolveConflicts(const OvMergeOrigin& origin, const OvRecord& from, OvRecord& to)
{
    OV_LOG(s_plog, 8, L"*** begin conflict resolution ***");
    OV_LOG(s_plog, 8, L"  type: " << origin.type);
    OV_LOG(s_plog, 8, L"vol-id: " << origin.volumeId);
    OV_LOG(s_plog, 8, L"  FROM: " << from);
    OV_LOG(s_plog, 8, L"    TO: " << to);
    // The field-by-field trace needs the general merge.
    if (OV_LOG_ENABLED(s_plog, 8) || !mergeIntoEmpty(from, to, origin)) {
        if (to.isNull())
            to = OvRecord();
        merge(from, to, origin, 0, {});
    }
    OV_LOG(s_plog, 8, L"    TO: " << to);
    OV_LOG(s_plog, 8, L"*** end conflict resolution ***");
}
