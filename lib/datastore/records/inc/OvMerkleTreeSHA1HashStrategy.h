// The digest of the Merkle tree: SHA-1 of a leaf's bytes, and SHA-1 of two
// child digests, left then right. One digest context, reused by every call;
// belongs to the one hasher that owns it. Failures throw OvHashException.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

class OvHashException : public std::runtime_error {
public:
    explicit OvHashException(const char* text) : std::runtime_error(text) {}
};

class OvMerkleTreeSHA1HashStrategy {
public:
    static constexpr uint32_t kDigestSize = 20;

    OvMerkleTreeSHA1HashStrategy();
    ~OvMerkleTreeSHA1HashStrategy();
    OvMerkleTreeSHA1HashStrategy(const OvMerkleTreeSHA1HashStrategy&) = delete;
    OvMerkleTreeSHA1HashStrategy& operator=(const OvMerkleTreeSHA1HashStrategy&) = delete;

    // The digest of one leaf (zero bytes allowed), written to out[20].
    void hashLeaf(const uint8_t* data, size_t length, uint8_t* out);
    // The digest of left followed by right, written to out[20] (which may be
    // either input).
    void combine(const uint8_t* left, size_t leftLength, const uint8_t* right, size_t rightLength, uint8_t* out);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
