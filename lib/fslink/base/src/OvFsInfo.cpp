/*
 * Keeps what is known of one synced entry: its path, ids, times, size, attributes and reconcile
 * state. Bits of a field mask name the members, and copying, comparing and printing work through
 * these bits. Records pass through exchange, or for a plain OvFsInfo being loaded through the
 * field finder in load; the two must agree on field names, defaults and the folding of the path. A
 * new member therefore needs its place in the mask functions, in exchange and in the tables load
 * uses.
 */
#include "OvFsInfo.h"

#include <sstream>
#include <typeinfo>

#include "OvAuditDump.h"
#include "OvFileNameHandler.h"
#include "OvFileStat.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordFieldFinder.h"
#include "OvTimeUtil.h"

namespace {
OvObjectFactoryT<OvFsInfo> s_fsInfoFactory(L"OvFsInfo", L"OvObject");
constexpr uint8_t kFsInfoFieldFlag = 128;
constexpr char kFsInfoTimeFormat[] = "%m/%d/%y %H:%M:%S";

// Expects a single bit; several bits together match no case and give "Unknown".
const wchar_t* fsInfoFieldName(uint32_t bit)
{
    switch (bit) {
    case OvFsInfo::kFsPathField: return L"FsPath";
    case OvFsInfo::kFsIdField: return L"FsId";
    case OvFsInfo::kDsIdField: return L"DsId";
    case OvFsInfo::kCreationTimeField: return L"CreationTime";
    case OvFsInfo::kLastWriteTimeField: return L"LastWriteTime";
    case OvFsInfo::kFileAttrField: return L"FileAttr";
    case OvFsInfo::kFileKeyField: return L"FileKey";
    case OvFsInfo::kFileSizeField: return L"FileSize";
    case OvFsInfo::kReconcileFlagsField: return L"ReconcileFlags";
    case OvFsInfo::kReconcileChidField: return L"ReconcileChid";
    default: return L"Unknown";
    }
}

// A negative time is shown raw: the local-time conversion cannot show it.
OvString fsInfoTimeText(int64_t seconds)
{
    if (seconds < 0)
        return std::to_wstring(seconds);
    return formatTime(seconds, kFsInfoTimeFormat);
}

OvString fsInfoTextOrEmpty(const OvString& text)
{
    return text.empty() ? OvString(L"<empty>") : text;
}

} // namespace

// The size starts at -1 rather than 0, so a size that was not set differs from that of an empty
// file. A record loaded without the field gives 0 instead.
OvFsInfo::OvFsInfo()
    : m_fsId(0),
      m_creationTime(0),
      m_lastWriteTime(0),
      m_fileSize(-1),
      m_nativeAttributes(0),
      m_reconcileFlags(0),
      m_reconcileChid(0)
{
}

// The six fields named here are copied whatever the mask says. The mask matters only for the
// identifier, the file key and the two reconcile fields; those not asked for keep their defaults.
OvFsInfo::OvFsInfo(const OvFsInfo& other, uint32_t mask)
    : OvFsInfo()
{
    copyFields(other, mask | kFsPathField | kFsIdField | kCreationTimeField | kLastWriteTimeField
                          | kFileSizeField | kFileAttrField);
}

// Serves both directions, with the context telling whether it loads. The paths go through
// temporary OvPath objects, so after a load they must be copied back into the members. The field
// names here must equal those in kFsInfoMemberNames, or load would miss what this stores.
void OvFsInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvPath fsPath(m_fsPath, L'/');
    OvRecordExchangeT<OvPath>::exchange(fsPath, "fs_path", context);
    if (context.isLoad()) {
        m_fsPath = fsPath.getPath();
        // Folded on load, so that the path in memory is upper case however the record spells it.
        OvFileNameHandler::toUpperCase(m_fsPath);
    }
    OvRecordExchangeT<int64_t>::exchange(m_fsId, "fs_id", context);
    OvPath dsId(m_dsId);
    OvRecordExchangeT<OvPath>::exchange(dsId, "dsid", context);
    if (context.isLoad())
        m_dsId = OvDsId(dsId);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_creationTime, "creat_time", 0, context, kFsInfoFieldFlag);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_lastWriteTime, "last_write_time", 0, context, kFsInfoFieldFlag);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_fileSize, "file_size", 0, context, kFsInfoFieldFlag);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_nativeAttributes, "nw_at", 0, context, kFsInfoFieldFlag);
    OvRecordExchangeT<OvString>::exchangeDefault(m_fileKey, "file_key", OvString(), context, kFsInfoFieldFlag);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_reconcileFlags, "reco_flags", 0, context, kFsInfoFieldFlag);
    OvRecordExchangeT<uint64_t>::exchangeDefault(m_reconcileChid, "reco_chid", 0, context);
}

namespace {

// The members in the order exchange loads them, which is the order their
// failures are reported in.
enum FsInfoMember {
    // The values index kFsInfoMemberNames, so a member added or moved here must be added or moved
    // there too.
    kFsPathMember,
    kFsIdMember,
    kDsIdMember,
    kCreationTimeMember,
    kLastWriteTimeMember,
    kFileSizeMember,
    kNativeAttributesMember,
    kFileKeyMember,
    kReconcileFlagsMember,
    kReconcileChidMember,
    // Not a member: stays last, because it sizes the name table and tells the finder how many
    // names to look for.
    kFsInfoMemberCount
};

// Too many names do not compile, but too few do, and leave null pointers at the end.
const char* const kFsInfoMemberNames[kFsInfoMemberCount] = {
    "fs_path", "fs_id", "dsid", "creat_time", "last_write_time", "file_size", "nw_at", "file_key", "reco_flags",
    "reco_chid"};

// A defaulted member: def unless its field reads as read reads it.
template <class T, class Read>
void readDefaulted(const OvRecordFieldFinder& finder, FsInfoMember member, T& out, const T& def, Read read)
{
    // Anything but a successful read ends in def, which also overwrites what a failed getter may
    // have left in out.
    if (finder.read(member, [&](const OvRecordField& f) { return read(f, out); }) != OvRecord::kFieldRead)
        out = def;
}

bool readInt64(const OvRecordField& f, int64_t& out) { return f.getInt64(out); }

// The low bits of an unsigned field, as the named getter reads a narrower member.
bool readUInt32(const OvRecordField& f, uint32_t& out)
{
    uint64_t wide = 0;
    const bool ok = f.getUInt64(wide);
    // Keeps the low 32 bits: 4294967301, which is 2^32 + 5, becomes 5. This is written even when
    // the getter fails, so the caller must heed the result, as readDefaulted does.
    out = static_cast<uint32_t>(wide);
    return ok;
}

} // namespace

// Loads a plain OvFsInfo by locating its fields first and then reading them member by member.
// Path, file system id and identifier are required; the others fall back to a default, so loading
// into a used object leaves no old value in them.
void OvFsInfo::load(const OvRecord& record)
{
    // A derived record (the root's) stores members of its own through its
    // own exchange.
    if (typeid(*this) != typeid(OvFsInfo)) {
        // The exact type is tested, not the base: a derived object on the path below would have
        // its own members left unread.
        OvObject::load(record);
        return;
    }
    OvRecordFieldFinder finder(kFsInfoMemberNames, kFsInfoMemberCount);
    // Has to run before the reads below, which take their fields from what it found.
    finder.find(record);
    OvPath fsPath;
    finder.readRequired(kFsPathMember, [&fsPath](const OvRecordField& f) { return f.getPath(fsPath); });
    m_fsPath = fsPath.takePath();
    // Must match the folding in exchange, so that both ways of loading give the same path.
    OvFileNameHandler::toUpperCase(m_fsPath);
    finder.readRequired(kFsIdMember, [this](const OvRecordField& f) { return f.getInt64(m_fsId); });
    // A path read from a record has separator '/' and normal form, as an
    // identifier keeps it: it is read straight into the identifier, without
    // a second normalisation or a copy.
    finder.readRequired(kDsIdMember, [this](const OvRecordField& f) { return f.getPath(m_dsId); });
    readDefaulted(finder, kCreationTimeMember, m_creationTime, int64_t(0), readInt64);
    readDefaulted(finder, kLastWriteTimeMember, m_lastWriteTime, int64_t(0), readInt64);
    // Defaults to 0 as in exchange, not to the -1 of the constructor.
    readDefaulted(finder, kFileSizeMember, m_fileSize, int64_t(0), readInt64);
    readDefaulted(finder, kNativeAttributesMember, m_nativeAttributes, uint32_t(0), readUInt32);
    readDefaulted(finder, kFileKeyMember, m_fileKey, OvString(),
                  [](const OvRecordField& f, OvString& out) { return f.getString(out); });
    readDefaulted(finder, kReconcileFlagsMember, m_reconcileFlags, uint32_t(0), readUInt32);
    readDefaulted(finder, kReconcileChidMember, m_reconcileChid, uint64_t(0),
                  [](const OvRecordField& f, uint64_t& out) { return f.getUInt64(out); });
}

// Members whose bit is not in the mask keep their value, so a mask of 0 changes nothing.
// kFileAttrField stands for the native attributes.
void OvFsInfo::copyFields(const OvFsInfo& source, uint32_t mask)
{
    if (mask & kFsPathField)
        m_fsPath = source.m_fsPath;
    if (mask & kFsIdField)
        m_fsId = source.m_fsId;
    if (mask & kDsIdField)
        m_dsId = source.m_dsId;
    if (mask & kCreationTimeField)
        m_creationTime = source.m_creationTime;
    if (mask & kLastWriteTimeField)
        m_lastWriteTime = source.m_lastWriteTime;
    if (mask & kFileAttrField)
        m_nativeAttributes = source.m_nativeAttributes;
    if (mask & kFileKeyField)
        m_fileKey = source.m_fileKey;
    if (mask & kFileSizeField)
        m_fileSize = source.m_fileSize;
    if (mask & kReconcileFlagsField)
        m_reconcileFlags = source.m_reconcileFlags;
    if (mask & kReconcileChidField)
        m_reconcileChid = source.m_reconcileChid;
}

// Returns the bits of the asked fields that differ, and 0 when they all agree. With kFsIdField |
// kFileSizeField, equal ids and sizes 10 and 12, the result is kFileSizeField. A difference in a
// field outside the mask is not reported.
uint32_t OvFsInfo::compare(const OvFsInfo& other, uint32_t mask) const
{
    uint32_t differ = 0;
    if (mask & kFsPathField) {
        // Folds copies, so spellings that differ only in case are equal and neither object
        // changes.
        OvString mine = m_fsPath;
        OvString theirs = other.m_fsPath;
        OvFileNameHandler::toUpperCase(mine);
        OvFileNameHandler::toUpperCase(theirs);
        if (mine != theirs)
            differ |= kFsPathField;
    }
    if ((mask & kFsIdField) && m_fsId != other.m_fsId)
        differ |= kFsIdField;
    // Compared as text without folding, unlike the file system path.
    if ((mask & kDsIdField) && m_dsId.getPath() != other.m_dsId.getPath())
        differ |= kDsIdField;
    if ((mask & kCreationTimeField) && m_creationTime != other.m_creationTime)
        differ |= kCreationTimeField;
    if ((mask & kLastWriteTimeField) && m_lastWriteTime != other.m_lastWriteTime)
        differ |= kLastWriteTimeField;
    if ((mask & kFileAttrField) && m_nativeAttributes != other.m_nativeAttributes)
        differ |= kFileAttrField;
    if ((mask & kFileKeyField) && m_fileKey != other.m_fileKey)
        differ |= kFileKeyField;
    if ((mask & kFileSizeField) && m_fileSize != other.m_fileSize)
        differ |= kFileSizeField;
    if ((mask & kReconcileFlagsField) && m_reconcileFlags != other.m_reconcileFlags)
        differ |= kReconcileFlagsField;
    if ((mask & kReconcileChidField) && m_reconcileChid != other.m_reconcileChid)
        differ |= kReconcileChidField;
    return differ;
}

bool OvFsInfo::isFile() const
{
    // Attributes of 0 mean that nothing is known of the entry, as in a new object; it then counts
    // as neither file nor folder here.
    return m_nativeAttributes != 0 && (m_nativeAttributes & kDirectoryAttribute) == 0;
}

void OvFsInfo::print(std::wostream& out) const
{
    out << L'[';
    // Steps from one field bit to the next by shifting, so the fields must be adjacent single bits
    // between these two ends. A gap would print as "Unknown", and a field beyond the last would
    // not appear.
    for (uint32_t bit = kFsPathField; bit <= kReconcileChidField; bit <<= 1) {
        if (bit != kFsPathField)
            out << L", ";
        out << fsInfoFieldName(bit) << L": ";
        switch (bit) {
        case kFsPathField: out << m_fsPath; break;
        case kFsIdField: out << m_fsId; break;
        case kDsIdField: out << fsInfoTextOrEmpty(m_dsId.getPath()); break;
        case kCreationTimeField: out << fsInfoTimeText(m_creationTime); break;
        case kLastWriteTimeField: out << fsInfoTimeText(m_lastWriteTime); break;
        case kFileAttrField: out << m_nativeAttributes; break;
        case kFileKeyField: out << fsInfoTextOrEmpty(m_fileKey); break;
        case kFileSizeField: out << m_fileSize; break;
        case kReconcileFlagsField: out << m_reconcileFlags; break;
        case kReconcileChidField: out << m_reconcileChid; break;
        }
    }
    out << L']';
}

// Opens no element of its own: the attributes go to the one the caller has begun. Empty texts and
// zeros are left out, so a missing attribute means the default; a size of -1 is not zero and is
// written.
void OvFsInfo::dump(OvAuditDump& dump) const
{
    if (!m_fsPath.empty())
        dump.addAttribute(L"path", m_fsPath);
    if (!m_dsId.isEmpty())
        dump.addAttribute(L"dsid", m_dsId.getPath());
    if (!m_fileKey.empty())
        dump.addAttribute(L"key", m_fileKey);
    if (m_fsId != 0)
        dump.addAttribute(L"fsid", m_fsId);
    if (m_creationTime != 0)
        dump.addAttribute(L"created", formatTime(m_creationTime, kFsInfoTimeFormat));
    if (m_lastWriteTime != 0)
        dump.addAttribute(L"modified", formatTime(m_lastWriteTime, kFsInfoTimeFormat));
    if (m_fileSize != 0)
        dump.addAttribute(L"size", m_fileSize);
    const OvString attributes = getFileAttributesText(m_nativeAttributes);
    if (!attributes.empty())
        dump.addAttribute(L"attr", attributes);
    if (m_reconcileFlags != 0)
        dump.addAttribute(L"recoflags", m_reconcileFlags);
    if (m_reconcileChid != 0)
        dump.addAttribute(L"recochid", m_reconcileChid);
}

// Lists the fields in the order of their bits, whatever order the mask was built in: kFsIdField
// alone gives "(FsId)". Bits without a field appear as "Unknown" instead of being dropped.
OvString OvFsInfo::fieldMaskToString(uint32_t mask)
{
    if (mask == 0)
        return L"()";
    OvString out = L"(";
    bool first = true;
    // Ends when the top bit is shifted out and the unsigned value becomes 0, after all 32 bits
    // were tested.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(mask & bit))
            continue;
        if (!first)
            out += L" | ";
        out += fsInfoFieldName(bit);
        first = false;
    }
    out += L')';
    return out;
}
