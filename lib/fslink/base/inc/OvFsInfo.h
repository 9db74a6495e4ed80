// The local file database's record of one file or folder inside a sync
// folder: its path on disk, its file-system id, the datastore object it is
// linked to, and the file-system facts the engine compares to detect
// changes. A plain value; one owner thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "OvDsId.h"
#include "OvObject.h"
#include "OvString.h"

class OvAuditDump;

class OvFsInfo : public OvObject {
public:
    // Reconcile flag bits.
    static constexpr uint32_t kFirstSave = 0x1;
    static constexpr uint32_t kRetryRemove = 0x2;
    static constexpr uint32_t kRetryUpdate = 0x4;
    static constexpr uint32_t kCloudMove = 0x8;

    // Field mask bits: which members an operation compares, copies or prints.
    static constexpr uint32_t kFsPathField = 0x001;
    static constexpr uint32_t kFsIdField = 0x002;
    static constexpr uint32_t kDsIdField = 0x004;
    static constexpr uint32_t kCreationTimeField = 0x008;
    static constexpr uint32_t kLastWriteTimeField = 0x010;
    static constexpr uint32_t kFileAttrField = 0x020;
    static constexpr uint32_t kFileKeyField = 0x040;
    static constexpr uint32_t kFileSizeField = 0x080;
    static constexpr uint32_t kReconcileFlagsField = 0x100;
    static constexpr uint32_t kReconcileChidField = 0x200;
    static constexpr uint32_t kAllFields = 0x3FF;

    // The directory bit of the native attributes.
    static constexpr uint32_t kDirectoryAttribute = 0x10;

    OvFsInfo();
    // Path, fs id, both times, size and attributes always; dsid, file key and
    // the two reconcile members only when their bit is in mask (else their
    // defaults).
    OvFsInfo(const OvFsInfo& other, uint32_t mask);
    OvFsInfo(const OvFsInfo&) = default;
    OvFsInfo& operator=(const OvFsInfo&) = default;

    // "fs_path" (path with separator '/'; upper-cased when loaded), "fs_id"
    // and "dsid" required; the others defaulted: absent loads the default,
    // and a value equal to the default is written only over an existing
    // field.
    void exchange(OvExchangeContext& context) override;
    // What exchange loads (the same members, defaults and failures), read in
    // one walk of the record's fields instead of a search by name for each:
    // every look-up and migration step loads one. A derived class loads
    // through its own exchange.
    void load(const OvRecord& record) override;

    // Assigns exactly the members whose bits are in mask.
    void copyFields(const OvFsInfo& source, uint32_t mask);
    // The bits of mask whose members differ; the paths are compared folded.
    uint32_t compare(const OvFsInfo& other, uint32_t mask) const;
    // Attributes known and without the directory bit.
    bool isFile() const;
    // "[FsPath: <path>, FsId: <id>, ...]": all ten members in bit order.
    void print(std::wostream& out) const;
    // The entry's attributes in the current element of dump.
    void dump(OvAuditDump& dump) const;
    // "()" for 0, else "(" + the set bits' names in ascending order joined by
    // " | " + ")"; a bit outside the mask's range is "Unknown".
    static OvString fieldMaskToString(uint32_t mask);

    const OvString& getFsPath() const { return m_fsPath; }
    void setFsPath(const OvString& path) { m_fsPath = path; }
    int64_t getFsId() const { return m_fsId; }
    void setFsId(int64_t id) { m_fsId = id; }
    const OvDsId& getDsId() const { return m_dsId; }
    void setDsId(const OvDsId& id) { m_dsId = id; }
    int64_t getCreationTime() const { return m_creationTime; }
    void setCreationTime(int64_t t) { m_creationTime = t; }
    int64_t getLastWriteTime() const { return m_lastWriteTime; }
    void setLastWriteTime(int64_t t) { m_lastWriteTime = t; }
    // -1 while unknown.
    int64_t getFileSize() const { return m_fileSize; }
    void setFileSize(int64_t size) { m_fileSize = size; }
    uint32_t getNativeAttributes() const { return m_nativeAttributes; }
    void setNativeAttributes(uint32_t attributes) { m_nativeAttributes = attributes; }
    const OvString& getFileKey() const { return m_fileKey; }
    void setFileKey(const OvString& key) { m_fileKey = key; }
    uint32_t getReconcileFlags() const { return m_reconcileFlags; }
    void setReconcileFlags(uint32_t flags) { m_reconcileFlags = flags; }
    uint64_t getReconcileChid() const { return m_reconcileChid; }
    void setReconcileChid(uint64_t chid) { m_reconcileChid = chid; }

private:
    OvString m_fsPath;
    int64_t m_fsId;
    OvDsId m_dsId;
    int64_t m_creationTime;
    int64_t m_lastWriteTime;
    int64_t m_fileSize;
    uint32_t m_nativeAttributes;
    OvString m_fileKey;
    uint32_t m_reconcileFlags;
    uint64_t m_reconcileChid;
};
