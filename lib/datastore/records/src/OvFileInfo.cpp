/*
 * Describes one stored version of a file: sizes, storage key, hashes, media type, and its upload,
 * download and copy state. setDefaults gives the starting values, exchange moves the members to
 * and from a record, and linkToFile fills them from a file already in storage. The static
 * functions read or change single fields of a record without building an object, so they depend on
 * the field names used in exchange. Some fields are flagged local and others are not, and the
 * effective previous key combines one of each kind.
 */
#include "OvFileInfo.h"

#include "OvAuditDump.h"
#include "OvException.h"
#include "OvLocalFields.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvScalarMapExchange.h"
#include "OvStorageManager.h"
#include "OvStorageTxn.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"

namespace {

OvObjectFactoryT<OvFileInfo> s_fileInfoFactory(L"OvFileInfo", L"OvObject");
OvLogger* s_plog = ovGetLogger(L"datastore.file.info");

constexpr uint8_t kFileInfoLocal = OvRecordField::FLAG_LOCAL;
// Used where a record is edited directly, in addRecordCopyDestination and setRecordBranch, outside
// exchange.
constexpr uint8_t kFileInfoSynced = OvRecordField::FLAG_KEEP;
// application/octet-stream, spelled out: a version may be built while the
// library loads, before the media type constants of another unit exist.
const char* const kDefaultMediaType = "application";
const char* const kDefaultMediaSubtype = "octet-stream";
constexpr int64_t kSizeClassSmallMax = 0x20000;
constexpr int64_t kSizeClassMediumMax = 0x400000;

// The member owns its hash alone, so a copy needs a clone. The result is null for a null hash, and
// also when clone cannot rebuild the object from its record.
std::unique_ptr<OvFileHash> cloneFileHash(const std::unique_ptr<OvFileHash>& hash)
{
    return hash ? hash->clone() : nullptr;
}

// A path member that stays out of the record while empty.
void exchangeOptionalPath(OvPath& member, const char* name, OvExchangeContext& context)
{
    if (context.isLoad()) {
        if (context.record->getPathField(name, member) != OvRecord::kFieldRead)
            member.clear();
    } else if (!member.isEmpty() || context.record->findField(name).isValid()) {
        context.record->setPathField(name, member);
    }
}

// Works like an optional field with a default: a value equal to def is left out of a new record,
// but overwrites a field that is already there. If "image" is saved and the member then returns to
// "application", the second save must replace "image".
void exchangeNarrowDefault(std::string& member, const char* name, const std::string& def,
                           OvExchangeContext& context)
{
    if (context.isLoad()) {
        if (context.record->getStringField(name, member) != OvRecord::kFieldRead)
            member = def;
    } else if (member != def || context.record->findField(name).isValid()) {
        context.record->setStringField(name, member);
    }
}

OvPath recordPathOrEmpty(const OvRecord& record, const char* name)
{
    OvPath path;
    // A failed read counts as no path, whatever it may have left in the variable.
    if (record.getPathField(name, path) != OvRecord::kFieldRead)
        path.clear();
    return path;
}

OvString recordStringOrEmpty(const OvRecord& record, const char* name)
{
    OvString text;
    record.getStringField(name, text);
    return text;
}

void exchangeFileHash(std::unique_ptr<OvFileHash>& member, const char* name, OvExchangeContext& context)
{
    OvRecordExchangeT<std::unique_ptr<OvFileHash>>::exchange(member, name, context);
}

} // namespace

const wchar_t* const OvFileInfo::kCacheNone = L"Cache None";
const wchar_t* const OvFileInfo::kCachePendingUpload = L"Cache pending upload";
const wchar_t* const OvFileInfo::kBranchKey = L"!branch";

OvFileInfo::OvFileInfo() { setDefaults(OvPath()); }

OvFileInfo::OvFileInfo(const OvPath& originWorkspace) { setDefaults(originWorkspace); }

OvFileInfo::OvFileInfo(const OvFileInfo& other) : OvObject(other) { copyFrom(other); }

OvFileInfo& OvFileInfo::operator=(const OvFileInfo& other)
{
    // Assigning an object to itself would clone both hashes for nothing.
    if (this != &other) {
        OvObject::operator=(other);
        copyFrom(other);
    }
    return *this;
}

OvFileInfo::~OvFileInfo() = default;

// Shared by the copy constructor and the assignment. The hashes are cloned through records while
// the other members are plain assignments, so copying a version with hashes costs noticeably more
// than its size suggests.
void OvFileInfo::copyFrom(const OvFileInfo& other)
{
    m_localSize = other.m_localSize;
    m_totalSize = other.m_totalSize;
    m_presentOnServer = other.m_presentOnServer;
    m_uploadPriority = other.m_uploadPriority;
    m_cacheName = other.m_cacheName;
    m_haveLocalCopy = other.m_haveLocalCopy;
    m_downloadRequested = other.m_downloadRequested;
    m_resumableDownloadRequested = other.m_resumableDownloadRequested;
    m_sourceDsId = other.m_sourceDsId;
    m_copyDestinations = other.m_copyDestinations;
    m_storageKey = other.m_storageKey;
    m_storageClass = other.m_storageClass;
    m_previousKey = other.m_previousKey;
    m_lastModified = other.m_lastModified;
    m_fileHash = cloneFileHash(other.m_fileHash);
    m_mediaType = other.m_mediaType;
    m_mediaSubtype = other.m_mediaSubtype;
    m_didConflictResolution = other.m_didConflictResolution;
    m_notHeadRevision = other.m_notHeadRevision;
    m_localPreviousKey = other.m_localPreviousKey;
    m_immuneFromPruning = other.m_immuneFromPruning;
    m_fileHashEx = cloneFileHash(other.m_fileHashEx);
    m_timeAdded = other.m_timeAdded;
    m_originWorkspace = other.m_originWorkspace;
    m_reprioritised = other.m_reprioritised;
}

// These values match the defaults passed in exchange and have to change together with them, or a
// field absent from a record would load as something other than what a new object holds. The sizes
// and the time added start at -1, which keeps an unset size apart from an empty file of size 0.
void OvFileInfo::setDefaults(const OvPath& originWorkspace)
{
    m_localSize = -1;
    m_totalSize = -1;
    m_presentOnServer = false;
    m_uploadPriority = 0;
    m_cacheName = kCacheNone;
    m_haveLocalCopy = false;
    m_downloadRequested = false;
    m_resumableDownloadRequested = false;
    m_sourceDsId.clear();
    m_copyDestinations.clear();
    m_storageKey.clear();
    m_storageClass.clear();
    m_previousKey.clear();
    m_lastModified = 0;
    m_fileHash.reset();
    m_mediaType = kDefaultMediaType;
    m_mediaSubtype = kDefaultMediaSubtype;
    m_didConflictResolution = false;
    m_notHeadRevision = false;
    m_localPreviousKey.clear();
    m_immuneFromPruning = false;
    m_fileHashEx.reset();
    m_timeAdded = -1;
    m_originWorkspace = originWorkspace;
    m_priorityFromSize = false;
    m_reprioritised = false;
}

const std::vector<std::string>& OvFileInfo::localFieldNames() { return ovLocalFieldsOfType(L"OvFileInfo"); }

// Runs in both directions, load and save, as the context says. Fields passed kFileInfoLocal are
// marked local in the record. The names are the stored format: renaming one loses the value in
// existing records and breaks the static readers below, which use the same text.
void OvFileInfo::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_localSize, "local_size", int64_t(-1), context, kFileInfoLocal);
    // Unlike most numbers here, the total size and the server flag go through the exchange without
    // a default.
    OvRecordExchangeT<int64_t>::exchange(m_totalSize, "total_size", context);
    OvRecordExchangeT<bool>::exchange(m_presentOnServer, "present_on_server", context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_uploadPriority, "upload_priority", 0u, context, kFileInfoLocal);
    OvRecordExchangeT<OvString>::exchangeDefault(m_cacheName, "cache_name", OvString(kCacheNone), context,
                                                 kFileInfoLocal);
    OvRecordExchangeT<bool>::exchangeDefault(m_haveLocalCopy, "have_local_copy", false, context, kFileInfoLocal);
    OvRecordExchangeT<bool>::exchangeDefault(m_downloadRequested, "download_requested", false, context,
                                             kFileInfoLocal);
    OvRecordExchangeT<bool>::exchangeDefault(m_resumableDownloadRequested, "res_dl_requested", false, context,
                                             kFileInfoLocal);
    exchangeOptionalPath(m_sourceDsId, "source_dsid", context);
    ov_scalar_map::exchange(m_copyDestinations, "copy_destinations", context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageKey, "storage_key", OvString(), context, kFileInfoLocal);
    OvRecordExchangeT<OvString>::exchangeDefault(m_storageClass, "storage_class", OvString(), context,
                                                 kFileInfoLocal);
    OvRecordExchangeT<OvString>::exchangeDefault(m_previousKey, "previous_key", OvString(), context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_lastModified, "last_modified", int64_t(0), context);
    exchangeFileHash(m_fileHash, "file_hash", context);
    exchangeNarrowDefault(m_mediaType, "media_type", kDefaultMediaType, context);
    exchangeNarrowDefault(m_mediaSubtype, "media_subtype", kDefaultMediaSubtype, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_didConflictResolution, "did_conflict_resolution", false, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_notHeadRevision, "not_head_revision", false, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_localPreviousKey, "local_previous_key", OvString(), context,
                                                 kFileInfoLocal);
    OvRecordExchangeT<bool>::exchangeDefault(m_immuneFromPruning, "immune_from_pruning", false, context,
                                             kFileInfoLocal);
    exchangeFileHash(m_fileHashEx, "file_hash_ex", context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_timeAdded, "time_added", int64_t(-1), context);
    exchangeOptionalPath(m_originWorkspace, "origin_workspace", context);
}

void OvFileInfo::setCacheName(const OvString& name)
{
    m_cacheName = name;
    OV_LOG(s_plog, 9, L"Setting cache name on " << name);
}

// A local previous key wins over the synchronised one when it is not empty.
// getRecordEffectivePreviousKey applies the same rule to a record, so the two have to stay in
// step.
OvString OvFileInfo::getEffectivePreviousKey() const
{
    return m_localPreviousKey.empty() ? m_previousKey : m_localPreviousKey;
}

void OvFileInfo::setFileHashEx(const OvFileHash* hash)
{
    // Null leaves the present hash as it is and does not clear it.
    if (hash)
        m_fileHashEx = hash->clone();
}

void OvFileInfo::setMediaType(const OvMediaType& type)
{
    m_mediaType = type.getType();
    m_mediaSubtype = type.getSubtype();
}

// Gives a smaller number to a larger file: up to 131072 bytes is 4, up to 4194304 is 3, and above
// that 2. A file of 200000 bytes gets 3. An unset size of -1 falls in with the small files.
// linkToFile uses the result as an upload priority.
int OvFileInfo::getSizeClass() const
{
    if (m_totalSize < 0 || m_totalSize <= kSizeClassSmallMax)
        return 4;
    return m_totalSize <= kSizeClassMediumMax ? 3 : 2;
}

// The key and both sizes are written in each dump; the other attributes appear when they differ
// from what a reader would assume, so a missing on_server means the version is on the server.
void OvFileInfo::dumpAttributes(OvAuditDump& dump) const
{
    dump.addAttribute(L"storage_key", m_storageKey);
    dump.addAttribute(L"local_size", m_localSize);
    dump.addAttribute(L"total_size", m_totalSize);
    if (m_uploadPriority != 0)
        dump.addAttribute(L"priority", m_uploadPriority);
    if (!m_previousKey.empty())
        dump.addAttribute(L"previous_key", m_previousKey);
    if (!m_presentOnServer)
        dump.addAttribute(L"on_server", false);
    if (!m_downloadRequested)
        dump.addAttribute(L"marked_for_download", false);
}

OvPath OvFileInfo::getRecordSourceDsid(const OvRecord& record)
{
    return recordPathOrEmpty(record, "source_dsid");
}

OvString OvFileInfo::getRecordPreviousKey(const OvRecord& record)
{
    return recordStringOrEmpty(record, "previous_key");
}

OvString OvFileInfo::getRecordStorageKey(const OvRecord& record)
{
    return recordStringOrEmpty(record, "storage_key");
}

OvPath OvFileInfo::getRecordOriginWorkspace(const OvRecord& record)
{
    return recordPathOrEmpty(record, "origin_workspace");
}

// Reads two fields straight from the record, the local one first. A record whose local key is
// missing or empty falls back to "previous_key".
OvString OvFileInfo::getRecordEffectivePreviousKey(const OvRecord& record)
{
    const OvString local = recordStringOrEmpty(record, "local_previous_key");
    if (!local.empty())
        return local;
    return getRecordPreviousKey(record);
}

// Tells whether some destination still waits for its copy. With entries A true, B null and C
// false, A and B are passed over and C gives true. The absent flag separates a record without the
// field from one whose destinations are all done; both return false.
bool OvFileInfo::hasPendingCopyDestination(const OvRecord& record, bool& absent)
{
    const OvRecordField field = record.findField("copy_destinations");
    OvRecord destinations(nullptr);
    if (!field.isValid() || !field.getSubRecord(destinations)) {
        // A field that exists but holds no sub-record is reported as present with nothing pending.
        absent = !field.isValid();
        return false;
    }
    absent = false;
    for (uint32_t i = 0; i < destinations.getUsedCount(); ++i) {
        const OvRecordField entry = destinations.getFieldAt(i);
        // A null field is a destination taken out of the map.
        if (entry.getType() == OvValue::TYPE_NULL)
            continue;
        bool copied = false;
        // An entry that cannot be read as a bool counts as not copied yet.
        if (!entry.getBool(copied) || !copied)
            return true;
    }
    return false;
}

// Adds a destination with the value false, meaning not copied yet. The existing map is read first
// so that its other entries survive the write back; a destination that is already listed goes back
// to false.
void OvFileInfo::addRecordCopyDestination(const OvPath& destination, OvRecord& record)
{
    OvRecord destinations;
    // Starts from a fresh record when the field is missing or unreadable, so the first destination
    // creates the map.
    if (record.getRecordField("copy_destinations", destinations) != OvRecord::kFieldRead)
        destinations = OvRecord();
    // The destination path itself, as UTF-8, is the name of the entry.
    destinations.setBoolField(wideStringToUtf8(destination.getPath()).c_str(), false, kFileInfoSynced);
    record.getOrAddField("copy_destinations").setRecord(destinations, kFileInfoSynced);
}

// Puts the branch marker in place of a previous key. A local previous key in the same record still
// takes precedence when the effective key is read.
void OvFileInfo::setRecordBranch(OvRecord& record)
{
    record.setStringField("previous_key", kBranchKey, kFileInfoSynced);
}

// Points this version at a file already in storage, after opening it and reading its size and
// time. Each of the three steps turns a failure into an OvIoException, and all of them come before
// the first member is set, so a version that failed to link keeps its former values.
void OvFileInfo::linkToFile(const OvString& storageKey, const OvString& storageClass, const OvMediaType& mediaType)
{
    OV_LOG(s_plog, 8, L"linkToFile: " << storageKey);
    std::unique_ptr<OvStorageTxn> txn;
    try {
        OvStorageManager::instance().createReadTxn(storageKey, 0, txn);
    } catch (const OvStorageException& e) {
        OV_LOG(s_plog, 5, L"OvFileInfo::linkToFile: " << e);
        txn.reset();
    }
    // Covers both a storage exception caught above and a call that returned without giving a
    // transaction.
    if (!txn) {
        OV_LOG(s_plog, 5, L"OvFileInfo::linkToFile: !storageTxnPtr.get () " << storageKey);
        OV_THROW(OvIoException(L"OvFileInfo::linkToFile failed"));
    }
    // The handle is reached through the transaction, so txn has to stay alive until the size and
    // time have been read.
    OvURLHandle& handle = txn->getHandle();
    bool opened = false;
    try {
        opened = handle.open(true);
    } catch (const OvStorageException&) {
        opened = false;
    }
    if (!opened) {
        OV_LOG(s_plog, 5, L"OvFileInfo::linkToFile: file does not exist at key " << storageKey);
        OV_THROW(OvIoException(L"OvFileInfo::linkToFile failed"));
    }
    int64_t size = -1;
    int64_t time = 0;
    bool examined = false;
    try {
        examined = handle.getLastModifiedAndSize(size, time);
    } catch (const OvStorageException&) {
        examined = false;
    }
    if (!examined) {
        OV_LOG(s_plog, 5, L"OvFileInfo::linkToFile: getLastModifiedAndSize failed: " << storageKey);
        OV_THROW(OvIoException(L"OvFileInfo::linkToFile failed"));
    }
    OV_LOG(s_plog, 8, L"OvFileInfo::linkToFile: cbSize " << size << L", time " << time);
    m_localSize = size;
    m_totalSize = size;
    m_lastModified = time;
    // Has to follow the assignment of m_totalSize, since getSizeClass reads it. A priority that is
    // already set is kept. With the flag set and no priority, a file of 5000000 bytes gets
    // priority 2.
    if (m_priorityFromSize && m_uploadPriority == 0)
        m_uploadPriority = static_cast<uint32_t>(getSizeClass());
    m_storageKey = storageKey;
    m_storageClass = storageClass;
    setMediaType(mediaType);
    m_haveLocalCopy = true;
}
