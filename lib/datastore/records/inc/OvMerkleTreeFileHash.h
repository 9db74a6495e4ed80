// The hash this system computes: the root of a binary tree of SHA-1 digests
// over 1024-byte blocks of the file (algorithm name "merkle_tree").
#pragma once

#include "OvFileHash.h"

class OvMerkleTreeFileHash : public OvFileHash {
public:
    OvMerkleTreeFileHash() = default;
    // root: the 20 bytes of the tree's root.
    explicit OvMerkleTreeFileHash(std::vector<uint8_t> root) : OvFileHash(std::move(root)) {}
    OvString getTypeName() const override { return L"merkle_tree"; }
};
