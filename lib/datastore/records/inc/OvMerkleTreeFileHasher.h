// Hashes one stored file into a Merkle tree root: SHA-1 of every 1024-byte
// block (the last may be shorter; an empty file has one leaf, the digest of
// nothing), then pairs combined left to right level by level, a last
// unpaired node carried up unchanged. Built incrementally with one subtree
// root per level, so memory stays bounded whatever the file size. One hash
// per hasher; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvMerkleTreeSHA1HashStrategy.h"

class OvFileHash;
class OvURLHandle;

class OvMerkleTreeFileHasher {
public:
    static constexpr uint32_t kReadChunk = 1048576;
    static constexpr uint32_t kLeafSize = 1024;

    explicit OvMerkleTreeFileHasher(std::unique_ptr<OvMerkleTreeSHA1HashStrategy> strategy);
    ~OvMerkleTreeFileHasher();

    // Reads the handle to its end (a count of 0 or less ends the input) and
    // returns the root as an OvMerkleTreeFileHash. Exceptions of the handle
    // and the strategy pass through.
    std::unique_ptr<OvFileHash> hash(OvURLHandle& handle);
    // Adds the handle's next bytes, at most limit of them (-1: to its end),
    // without finishing; returns how many were added.
    int64_t addFrom(OvURLHandle& handle, int64_t limit);

    // The same over bytes the caller supplies, for callers that already hold
    // them; add may be called any number of times before finish.
    void add(const uint8_t* data, size_t length);
    std::vector<uint8_t> finish();

private:
    struct Node {
        int32_t level;
        uint8_t digest[OvMerkleTreeSHA1HashStrategy::kDigestSize];
    };

    void push(const uint8_t* digest, int32_t level);

    std::unique_ptr<OvMerkleTreeSHA1HashStrategy> m_strategy;
    std::vector<Node> m_stack;
    bool m_noInput = true;
    uint8_t m_leaf[kLeafSize];
    uint32_t m_pending = 0;
};
