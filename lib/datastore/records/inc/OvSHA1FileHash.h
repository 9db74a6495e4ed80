// A plain SHA-1 digest of a file (algorithm name "sha1", carried in the
// "X-Orvantide-SHA-1" header). It arrives only in records from elsewhere;
// this system computes one only to check downloaded bytes against it.
#pragma once

#include <memory>

#include "OvFileHash.h"

class OvURLHandle;

class OvSHA1FileHash : public OvFileHash {
public:
    OvSHA1FileHash() = default;
    // digest: the 20 bytes as they were received.
    explicit OvSHA1FileHash(std::vector<uint8_t> digest) : OvFileHash(std::move(digest)) {}
    OvString getHeaderName() const override { return L"X-Orvantide-SHA-1"; }
    OvString getTypeName() const override { return L"sha1"; }

    // The digest of everything the handle reads from its position on.
    // Exceptions of the handle pass through; a failure of the digest throws
    // OvHashException.
    static std::unique_ptr<OvSHA1FileHash> ofBytes(OvURLHandle& handle);
};
