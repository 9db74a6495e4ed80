// The process-wide keeper of the datastore identifier base (protocol, domain)
// and of the root bucket that holds the system records, and the builder of
// bucket identifiers, fresh unique identifiers and the identifiers of the
// well-known records. Created on first use, kept until process exit;
// configured from the "dsid_manager" section. The builders only read the
// manager, so any thread may call them once configuration is done.
#pragma once

#include <cstdint>

#include "OvConfigListener.h"
#include "OvDsId.h"
#include "OvPath.h"
#include "OvString.h"

class OvConfigElement;
class OvLogger;

class OvDsIdManager : public OvConfigListener {
public:
    static OvDsIdManager& instance();

    ~OvDsIdManager() override;

    // Reads the optional "dsid_manager" section: protocol, domain (non-empty
    // values replace the current ones) and root_bucket (an integer). Values
    // the section does not give stay as they are.
    void configure(const OvConfigElement& root) override;
    // Identifiers do not change while the process runs: nothing to do.
    void reconfigure(const OvConfigElement& root) override;

    const OvPath& getProtocol() const { return m_protocol; }
    const OvPath& getDomain() const { return m_domain; }
    int32_t getRootBucket() const { return m_rootBucket; }

    // Every builder fills out and returns it.

    // "/" + domain with an empty protocol, else protocol + ":/" + domain.
    OvDsId& getBaseDsId(OvDsId& out) const;
    OvDsId getBaseDsId() const;
    // The base identifier's text followed by "/": what every identifier
    // below it starts with. Kept from the last configuration, as identifiers
    // are parsed on every save and read.
    const OvString& getBasePrefix() const { return m_basePrefix; }
    // base/<bucket>
    OvDsId& getWorkingDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getRootBucketDsId(OvDsId& out) const;
    OvDsId& getRootDsId(OvDsId& out) const;
    // The logged-in user's bucket identifier (bucket -1 when nobody is).
    OvDsId& getUserWorkingDsId(OvDsId& out) const;
    // The bucket identifier of id's bucket (-1 is not refused).
    OvDsId& getBucketDsIdOf(const OvDsId& id, OvDsId& out) const;
    // base/<bucket>/<x>_<y>
    OvDsId& getUniqueDsId(int32_t bucket, int32_t x, int64_t y, OvDsId& out) const;

    // Per-bucket records.
    OvDsId& getQuotaDsId(int32_t bucket, OvDsId& out) const;
    // acl_<name>; the name is not lower-cased.
    OvDsId& getAclDsId(int32_t bucket, const OvString& name, OvDsId& out) const;
    OvDsId& getLoginRecordDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getUpdateStatusDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getWebWorkspaceDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getWebRootFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getWebCarrystashFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getWebMobilePhotosFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getDocumentsFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getPicturesFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getMusicFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getVideosFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getRecycleBinWorkspaceDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getRecycleBinFolderDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getStoragePrefsDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getAcceptedSharesDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getPendingSharesDsId(int32_t bucket, OvDsId& out) const;
    OvDsId& getBlockedSharesDsId(int32_t bucket, OvDsId& out) const;

    // Records of the root bucket.
    OvDsId& getVolInfoDsId(OvDsId& out) const;
    OvDsId& getUserRecordsDsId(OvDsId& out) const;
    OvDsId& getBucketCounterDsId(OvDsId& out) const;
    OvDsId& getVolumeCounterDsId(OvDsId& out) const;
    // caches_<name in lower case>
    OvDsId& getFileCacheDsId(const OvString& cacheName, OvDsId& out) const;
    OvDsId& getLoginInfoDsId(OvDsId& out) const;
    OvDsId& getFileVersionCounterDsId(OvDsId& out) const;

    // <app in lower case>_chid below the root bucket (useRoot) or the user's.
    OvDsId& getChidRecordDsId(bool useRoot, const OvString& appName, OvDsId& out) const;
    // sync_chid_<n> below the root bucket.
    OvDsId& getSyncChidRecordDsId(int32_t n, OvDsId& out) const;
    // fs_sync_chid below the root bucket.
    OvDsId& getFsSyncChidRecordDsId(OvDsId& out) const;

    static OvLogger* s_plog;

private:
    OvDsIdManager();

    // The bucket identifier, logged as "Working DsId: " at level 9.
    OvDsId& bucketDsId(int32_t bucket, OvDsId& out) const;
    // bucketDsId, then one component, logged as prefix + id at level 8.
    OvDsId& bucketRecord(int32_t bucket, const wchar_t* component, const wchar_t* prefix, OvDsId& out) const;

    OvPath m_protocol;
    OvPath m_domain;
    OvString m_basePrefix;
    int32_t m_rootBucket;
};
