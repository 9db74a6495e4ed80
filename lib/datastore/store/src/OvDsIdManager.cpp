/*
 * Builds the identifiers of the datastore's well-known records. The accessors overwrite the
 * caller's out and return it, so calls can be nested. Nearly all start in bucketDsId, which puts a
 * bucket number after the base; bucketRecord adds a fixed component, while ACL, cache and chid
 * names are joined with an underscore. The base comes from protocol and domain, and its text plus
 * a slash is cached as the prefix that OvDsId::parse compares against. Identifiers built before
 * configure keep the old base, and may no longer parse afterwards.
 */
#include "OvDsIdManager.h"

#include <atomic>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvLog.h"
#include "OvLoginManager.h"
#include "OvProcessInstance.h"
#include "OvTextUtil.h"

OvLogger* OvDsIdManager::s_plog = ovGetLogger(L"datastore.dsid_manager");

namespace {

// A local static is constructed on first use, so the lock is ready even when another file's static
// initialiser asks for the instance.
ACE_Recursive_Thread_Mutex& creationLock()
{
    static ACE_Recursive_Thread_Mutex s_lock;
    return s_lock;
}

// Bucket numbers of plain paths are counted below the configured base.
OvPath configuredBase() { return OvDsIdManager::instance().getBaseDsId(); }

// The comma expression exists for its side effect: the source is installed while this file's
// statics are initialised. The constructor mentions the flag so that it counts as used.
const bool s_baseInstalled = (OvPath::setBaseDsIdSource(&configuredBase), true);

OvString lowerCase(const OvString& text)
{
    OvString lower(text);
    toLowerInPlace(lower);
    return lower;
}

// Joins text to the last component with "_" (acl + x = acl_x).
OvDsId& joinName(OvDsId& id, const OvString& text)
{
    // Goes through setPath because append would treat the text as a path of its own instead of
    // extending the last component.
    id.setPath(id.getPath() + L"_" + text);
    return id;
}

} // namespace

OvDsIdManager& OvDsIdManager::instance()
{
    static std::atomic<OvDsIdManager*> s_instance{nullptr};
    // Kept until process exit.
    return *ovProcessInstance(s_instance, creationLock(), [] { return new OvDsIdManager(); });
}

// Members are initialised in the order they are declared, and the prefix is computed from protocol
// and domain, so both must stay declared ahead of it. Without configuration the protocol is empty,
// the domain is "ov" and the root bucket is 1.
OvDsIdManager::OvDsIdManager()
    : OvConfigListener(L"OvDsIdManager"), m_protocol(OvString(), L'/'), m_domain(OvString(L"ov"), L'/'),
      m_basePrefix(getBaseDsId().getPath() + L"/"), m_rootBucket(1)
{
    (void)s_baseInstalled;
}

OvDsIdManager::~OvDsIdManager() = default;

// A missing section leaves everything as it was, and an empty protocol or domain leaves that one
// value alone.
void OvDsIdManager::configure(const OvConfigElement& root)
{
    const OvConfigElement* section = root.getChild(L"dsid_manager");
    if (!section)
        return;
    const OvString protocol = section->getAttribute(L"protocol", false);
    if (!protocol.empty())
        m_protocol = OvPath(protocol, L'/');
    const OvString domain = section->getAttribute(L"domain", false);
    if (!domain.empty())
        m_domain = OvPath(domain, L'/');
    // Must follow both assignments above; a stale prefix would make parse refuse the identifiers
    // built from the new base.
    m_basePrefix = getBaseDsId().getPath() + L"/";
    m_rootBucket = section->getIntAttribute(L"root_bucket", false, m_rootBucket);
}

// Does nothing, so protocol, domain and root bucket keep the values they got from configure.
void OvDsIdManager::reconfigure(const OvConfigElement&) {}

OvDsId& OvDsIdManager::getBaseDsId(OvDsId& out) const
{
    // Three pieces are appended in turn: protocol, separator, domain. The separator carries the
    // colon only when there is a protocol, so the defaults give an empty path, "/" and "ov".
    OvDsId base(m_protocol);
    base.append(OvPath(OvString(m_protocol.isEmpty() ? L"/" : L":/"), L'/'));
    base.append(m_domain);
    out = base;
    return out;
}

OvDsId OvDsIdManager::getBaseDsId() const
{
    OvDsId base;
    return getBaseDsId(base);
}

OvDsId& OvDsIdManager::bucketDsId(int32_t bucket, OvDsId& out) const
{
    getBaseDsId(out);
    out.appendNumber(bucket);
    OV_LOG(s_plog, 9, L"Working DsId: " << out);
    return out;
}

// A null component leaves the identifier of the bucket itself. The prefix is only the label of the
// log line and never becomes part of the identifier.
OvDsId& OvDsIdManager::bucketRecord(int32_t bucket, const wchar_t* component, const wchar_t* prefix,
                                    OvDsId& out) const
{
    bucketDsId(bucket, out);
    if (component)
        out.append(OvPath(OvString(component), L'/'));
    OV_LOG(s_plog, 8, prefix << out);
    return out;
}

OvDsId& OvDsIdManager::getWorkingDsId(int32_t bucket, OvDsId& out) const { return bucketDsId(bucket, out); }

OvDsId& OvDsIdManager::getRootBucketDsId(OvDsId& out) const { return bucketDsId(m_rootBucket, out); }

// Yields the same identifier as getRootBucketDsId.
OvDsId& OvDsIdManager::getRootDsId(OvDsId& out) const { return bucketDsId(m_rootBucket, out); }

// The bucket is asked of the login manager on each call, so the result follows the current login
// and should not be kept across a change of user.
OvDsId& OvDsIdManager::getUserWorkingDsId(OvDsId& out) const
{
    return bucketDsId(OvLoginManager::instance().getBucketId(), out);
}

// The bucket is read before out is written, so id and out may be the same object. If it cannot be
// read, out is built with -1.
OvDsId& OvDsIdManager::getBucketDsIdOf(const OvDsId& id, OvDsId& out) const
{
    return bucketDsId(id.getBucket(), out);
}

// The second number is joined to the first: 7 and 12 end the identifier in 7_12. A negative number
// would bring in a minus sign, which parse does not accept.
OvDsId& OvDsIdManager::getUniqueDsId(int32_t bucket, int32_t x, int64_t y, OvDsId& out) const
{
    bucketDsId(bucket, out);
    out.appendNumber(x);
    out.appendNumber(y, L'_');
    OV_LOG(s_plog, 9, L"Unique DsId : " << out);
    return out;
}

OvDsId& OvDsIdManager::getQuotaDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"quota", L"Quota DsId: ", out);
}

// The name is used as given, without lowering its case, so it must already consist of a-z, 0-9 and
// "_" for the result to parse.
OvDsId& OvDsIdManager::getAclDsId(int32_t b, const OvString& name, OvDsId& out) const
{
    bucketDsId(b, out);
    out.append(OvPath(OvString(L"acl"), L'/'));
    joinName(out, name);
    OV_LOG(s_plog, 8, L"Acl DsId: " << out);
    return out;
}

OvDsId& OvDsIdManager::getLoginRecordDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"logins", L"Login record DsId: ", out);
}

OvDsId& OvDsIdManager::getUpdateStatusDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"update_status", L"Update status DsId: ", out);
}

// This and the next nine accessors use the digits 0 to 9 as the whole unique part. Each digit must
// stay distinct, or two of them would name one record; the underscore in getUniqueDsId's results
// keeps those apart from them.
OvDsId& OvDsIdManager::getWebWorkspaceDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"0", L"Web Workspace DsId: ", out);
}

OvDsId& OvDsIdManager::getWebRootFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"1", L"Web Root Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getWebCarrystashFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"2", L"Web Carrystash Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getWebMobilePhotosFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"3", L"Web Mobile Photos Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getDocumentsFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"4", L"Documents Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getPicturesFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"5", L"Pictures Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getMusicFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"6", L"Music Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getVideosFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"7", L"Videos Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getRecycleBinWorkspaceDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"8", L"Recycle Bin Workspace DsId: ", out);
}

OvDsId& OvDsIdManager::getRecycleBinFolderDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"9", L"Recycle Bin Folder DsId: ", out);
}

OvDsId& OvDsIdManager::getStoragePrefsDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"storage_prefs", L"Storage Prefs DsId: ", out);
}

OvDsId& OvDsIdManager::getAcceptedSharesDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"accepted_shares", L"Accepted Shares DsId: ", out);
}

OvDsId& OvDsIdManager::getPendingSharesDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"pending_shares", L"Pending Shares DsId: ", out);
}

OvDsId& OvDsIdManager::getBlockedSharesDsId(int32_t b, OvDsId& out) const
{
    return bucketRecord(b, L"blocked_shares", L"Blocked Shares DsId: ", out);
}

// Takes no bucket: this record lives in the root bucket, so there is one for the whole datastore.
OvDsId& OvDsIdManager::getVolInfoDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, L"volinfo", L"Vol Info DsId: ", out);
}

// With no component this is the root bucket's own identifier; only the log label differs.
OvDsId& OvDsIdManager::getUserRecordsDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, nullptr, L"User Records DsId: ", out);
}

OvDsId& OvDsIdManager::getBucketCounterDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, L"userid_ctr", L"Bucket Counter DsId: ", out);
}

OvDsId& OvDsIdManager::getVolumeCounterDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, L"volid_ctr", L"Volume Counter DsId: ", out);
}

// The name is lowered because parse refuses capitals: "Photos" becomes caches_photos. Names that
// differ only in case therefore share one record.
OvDsId& OvDsIdManager::getFileCacheDsId(const OvString& cacheName, OvDsId& out) const
{
    bucketDsId(m_rootBucket, out);
    out.append(OvPath(OvString(L"caches"), L'/'));
    joinName(out, lowerCase(cacheName));
    OV_LOG(s_plog, 8, L"File Cache DsId: " << out << L" for cache " << cacheName);
    return out;
}

OvDsId& OvDsIdManager::getLoginInfoDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, L"login_info", L"Login Info DsId: ", out);
}

OvDsId& OvDsIdManager::getFileVersionCounterDsId(OvDsId& out) const
{
    return bucketRecord(m_rootBucket, L"file_version_ctr", L"File Version Counter DsId: ", out);
}

// The application name is lowered and extended, so "Sync" gives sync_chid, placed in the root
// bucket or in that of the logged-in user.
OvDsId& OvDsIdManager::getChidRecordDsId(bool useRoot, const OvString& appName, OvDsId& out) const
{
    if (useRoot)
        getRootBucketDsId(out);
    else
        getUserWorkingDsId(out);
    out.append(OvPath(lowerCase(appName), L'/'));
    joinName(out, L"chid");
    OV_LOG(s_plog, 8, L"Chid Record DsId: " << out << L" for app " << appName);
    return out;
}

// Extends the root bucket's sync_chid with the number, so 3 gives sync_chid_3.
OvDsId& OvDsIdManager::getSyncChidRecordDsId(int32_t n, OvDsId& out) const
{
    getChidRecordDsId(true, L"sync", out);
    out.appendNumber(n, L'_');
    OV_LOG(s_plog, 8, L"Chid Record DsId: " << out << L" for app " << L"sync");
    return out;
}

OvDsId& OvDsIdManager::getFsSyncChidRecordDsId(OvDsId& out) const { return getChidRecordDsId(true, L"fs_sync", out); }
