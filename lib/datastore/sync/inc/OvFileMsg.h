// The body of every "GetFile" and "PushFile" request on the file channel: one
// version of a file group (its group path and file key), the byte range wanted
// and, for a push, the version's content hash. A transformed image request
// also carries its transform type and query.
#pragma once

#include <cstdint>
#include <memory>

#include "OvObject.h"
#include "OvPath.h"
#include "OvString.h"

class OvFileHash;

class OvFileMsg : public OvObject {
public:
    // The type of a plain file request and of a transformed image request.
    static constexpr uint32_t kTransformNone = 0;
    static constexpr uint32_t kTransformTrezzle = 1;

    OvFileMsg();
    // Resumption on, no transform; the hash is taken over (null: none).
    OvFileMsg(const OvPath& groupPath, const OvString& fileKey, int64_t offset, int64_t bytesRequested,
              std::unique_ptr<OvFileHash> hash);
    ~OvFileMsg() override;

    // "group_path", "group_key", "offset" and "bytes_requested" are required
    // on load; "resumption" is written only when true, "transform_query" only
    // when not empty and "transform_type" only when not 0, "hash" when there
    // is one.
    void exchange(OvExchangeContext& context) override;

    const OvPath& getGroupPath() const { return m_groupPath; }
    const OvString& getFileKey() const { return m_fileKey; }
    int64_t getOffset() const { return m_offset; }
    // -1: everything from the offset to the end.
    int64_t getBytesRequested() const { return m_bytesRequested; }
    bool getResumption() const { return m_resumption; }
    void setResumption(bool resumption) { m_resumption = resumption; }
    const OvFileHash* getHash() const { return m_hash.get(); }
    std::unique_ptr<OvFileHash> takeHash();
    const OvString& getTransformQuery() const { return m_transformQuery; }
    void setTransformQuery(const OvString& query) { m_transformQuery = query; }
    // Kept whole as the peer sent it, so that a value that does not fit one
    // byte is refused rather than read as another type.
    uint32_t getTransformType() const { return m_transformType; }
    void setTransformType(uint32_t type) { m_transformType = type; }

private:
    OvPath m_groupPath;
    OvString m_fileKey;
    int64_t m_offset = 0;
    int64_t m_bytesRequested = 0;
    bool m_resumption = false;
    std::unique_ptr<OvFileHash> m_hash;
    OvString m_transformQuery;
    uint32_t m_transformType = kTransformNone;
};
