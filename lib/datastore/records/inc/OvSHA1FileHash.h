// A plain SHA-1 digest of a file (algorithm name "sha1", carried in the
// "X-Orvantide-SHA-1" header). It arrives only in records from elsewhere;
// this system never computes one.
#pragma once

#include "OvFileHash.h"

class OvSHA1FileHash : public OvFileHash {
public:
    OvSHA1FileHash() = default;
    // digest: the 20 bytes as they were received.
    explicit OvSHA1FileHash(std::vector<uint8_t> digest) : OvFileHash(std::move(digest)) {}
    OvString getHeaderName() const override { return L"X-Orvantide-SHA-1"; }
    OvString getTypeName() const override { return L"sha1"; }
};
