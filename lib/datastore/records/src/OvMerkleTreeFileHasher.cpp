/*
 * Computes a tree hash of a byte stream without holding the stream in memory. add cuts the input
 * into leaf blocks and digests them, push merges subtrees of equal level as they complete, and
 * finish digests the remainder and folds the stack into one root. The root stays on the stack
 * afterwards, so a hasher serves one stream.
 */
#include "OvMerkleTreeFileHasher.h"

#include <algorithm>
#include <cstring>

#include "OvMerkleTreeFileHash.h"
#include "OvURLHandle.h"

OvMerkleTreeFileHasher::OvMerkleTreeFileHasher(std::unique_ptr<OvMerkleTreeSHA1HashStrategy> strategy)
    : m_strategy(std::move(strategy))
{
    m_stack.reserve(64);
}

OvMerkleTreeFileHasher::~OvMerkleTreeFileHasher() = default;

std::unique_ptr<OvFileHash> OvMerkleTreeFileHasher::hash(OvURLHandle& handle)
{
    addFrom(handle, -1);
    return std::make_unique<OvMerkleTreeFileHash>(finish());
}

int64_t OvMerkleTreeFileHasher::addFrom(OvURLHandle& handle, int64_t limit)
{
    return handle.readEach(limit, kReadChunk, [this](const uint8_t* data, size_t length) { add(data, length); });
}

void OvMerkleTreeFileHasher::add(const uint8_t* data, size_t length)
{
    if (length == 0)
        return;
    // Lets finish tell an empty stream, which still needs one leaf, from one that ended exactly on
    // a block boundary, which needs no more.
    m_noInput = false;
    uint8_t digest[OvMerkleTreeSHA1HashStrategy::kDigestSize];
    if (m_pending + length < kLeafSize) {
        std::memcpy(m_leaf + m_pending, data, length);
        m_pending += static_cast<uint32_t>(length);
        return;
    }
    // Only a block that straddles two calls is assembled in the leaf buffer;
    // every other block is digested where it lies.
    if (m_pending) {
        // With 1024-byte leaves, 1000 bytes pending and 1100 arriving, 24 complete the buffered
        // block, one block is digested in place and 52 become pending.
        const size_t fill = kLeafSize - m_pending;
        std::memcpy(m_leaf + m_pending, data, fill);
        m_strategy->hashLeaf(m_leaf, kLeafSize, digest);
        push(digest, 0);
        data += fill;
        length -= fill;
        m_pending = 0;
    }
    while (length >= kLeafSize) {
        m_strategy->hashLeaf(data, kLeafSize, digest);
        push(digest, 0);
        data += kLeafSize;
        length -= kLeafSize;
    }
    std::memcpy(m_leaf, data, length);
    m_pending = static_cast<uint32_t>(length);
}

std::vector<uint8_t> OvMerkleTreeFileHasher::finish()
{
    uint8_t digest[OvMerkleTreeSHA1HashStrategy::kDigestSize];
    if (m_pending || m_noInput) {
        m_strategy->hashLeaf(m_leaf, m_pending, digest);
        push(digest, 0);
        m_pending = 0;
    }
    // A lone node rises unchanged until it meets the subtree of its level.
    while (m_stack.size() > 1) {
        Node top = m_stack.back();
        m_stack.pop_back();
        // Three leaves leave levels 1 and 0; the 0 is pushed again as 1 and merges into a root of
        // level 2.
        push(top.digest, top.level + 1);
    }
    const Node& root = m_stack.back();
    return std::vector<uint8_t>(root.digest, root.digest + OvMerkleTreeSHA1HashStrategy::kDigestSize);
}

void OvMerkleTreeFileHasher::push(const uint8_t* digest, int32_t level)
{
    uint8_t node[OvMerkleTreeSHA1HashStrategy::kDigestSize];
    std::memcpy(node, digest, sizeof node);
    // Works like a carry in a binary counter, so levels strictly fall from the bottom of the stack
    // to the top. With levels 1 and 0 stacked, a new 0 merges to 1 and then to 2. The stacked node
    // is the earlier data and must stay the left operand.
    while (!m_stack.empty() && m_stack.back().level == level) {
        m_strategy->combine(m_stack.back().digest, sizeof node, node, sizeof node, node);
        m_stack.pop_back();
        ++level;
    }
    Node entry;
    entry.level = level;
    std::memcpy(entry.digest, node, sizeof node);
    m_stack.push_back(entry);
}
