/*
 * Checks the Merkle tree hasher against a second, deliberately simple tree built in the test from
 * OpenSSL's SHA1. Generated content is fed to the hasher in pieces of several sizes, or through a
 * storage read transaction, and both roots have to agree. The helpers share one block layout, so
 * the content and its expected root must be made with the same block count and last size. The last
 * test leaves the tree aside and checks that a saved SHA-1 hash comes back from its record with
 * its own type.
 */
#include <memory>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "OvFileHash.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvObjectManager.h"
#include "OvRecord.h"
#include "OvSHA1FileHash.h"
#include "OvTempDir.h"
#include "OvTestFileStorage.h"
#include "OvURLHandle.h"

#include <fstream>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sha1(const Bytes& data)
{
    Bytes out(20);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

Bytes cat(const Bytes& a, const Bytes& b)
{
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Each index gets its own fill letter, 'a' for 0 and 'b' for 1, so leaves that are swapped or
// repeated change the root.
Bytes block(size_t i, size_t size = 1024) { return Bytes(size, static_cast<uint8_t>('a' + i)); }

// The tree of the content written out by hand: leaves over 1024-byte blocks,
// pairs combined, a lone node carried up.
Bytes expectedRoot(size_t blocks, size_t lastSize)
{
    std::vector<Bytes> level;
    for (size_t i = 0; i < blocks; ++i)
        level.push_back(sha1(block(i, i + 1 == blocks ? lastSize : 1024)));
    // Five leaves shrink to 3, then 2, then 1: the fifth digest is carried up twice unhashed and
    // is combined only in the last step.
    while (level.size() > 1) {
        std::vector<Bytes> up;
        for (size_t i = 0; i + 1 < level.size(); i += 2)
            up.push_back(sha1(cat(level[i], level[i + 1])));
        if (level.size() % 2)
            up.push_back(level.back());
        level = up;
    }
    // Needs at least one block, since with none there is no level[0] to return.
    return level[0];
}

Bytes content(size_t blocks, size_t lastSize)
{
    Bytes out;
    for (size_t i = 0; i < blocks; ++i) {
        const Bytes b = block(i, i + 1 == blocks ? lastSize : 1024);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Empty data skips the loop, so finish() is called without any add() and must still give the
// digest of one empty leaf.
Bytes hashInPieces(const Bytes& data, size_t piece)
{
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    for (size_t at = 0; at < data.size(); at += piece)
        hasher.add(data.data() + at, std::min(piece, data.size() - at));
    return hasher.finish();
}

TEST(OvMerkleTreeFileHasherTest, RootMatchesTheTreeOfLeafDigestsWhateverTheReadSizes)
{
    EXPECT_EQ(sha1(Bytes()), hashInPieces(Bytes(), 1)) << "an empty file has one leaf";
    const struct {
        size_t blocks;
        size_t lastSize;
    } cases[] = {{1, 1}, {1, 1024}, {2, 1}, {3, 1024}, {4, 1024}, {5, 1024}, {7, 700}, {9, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, last " << c.lastSize);
        const Bytes data = content(c.blocks, c.lastSize);
        const Bytes root = expectedRoot(c.blocks, c.lastSize);
        // Pieces of 1000 and 1500 bytes straddle the 1024-byte leaf borders, so the hasher has to
        // carry partial leaves between calls.
        for (size_t piece : {size_t(1), size_t(1000), size_t(1024), size_t(1500), data.size()})
            EXPECT_EQ(root, hashInPieces(data, piece)) << "reads of " << piece;
    }
}

TEST(OvMerkleTreeFileHasherTest, HashesAStoredFileThroughItsReadTransaction)
{
    OvTempDir dir;
    OvTestFileStorage storage;
    const Bytes data = content(5, 300);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the transaction opens the file.
    std::ofstream(dir.file("f"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    storage.add(L"file:f", dir.file("f"));
    std::unique_ptr<OvURLHandle> txn;
    ASSERT_EQ(0, storage.createReadTxn(L"file:f", 0, txn));
    OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
    std::unique_ptr<OvFileHash> hash = hasher.hash(*txn);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(expectedRoot(5, 300), hash->getData());
    EXPECT_EQ(L"merkle_tree", hash->getTypeName());

    std::unique_ptr<OvFileHash> copy = hash->clone();
    ASSERT_NE(nullptr, dynamic_cast<OvMerkleTreeFileHash*>(copy.get())) << "the clone keeps its type";
    EXPECT_EQ(hash->getData(), copy->getData());
}

TEST(OvMerkleTreeFileHasherTest, Sha1RecordDecodesAsItsOwnTypeAndClonesSo)
{
    const std::vector<uint8_t> digest(20, 0xAB);
    OvSHA1FileHash received(digest);
    OvRecord record;
    received.save(record);
    // Only the record is passed in, so the concrete class has to come from the type stored in it.
    std::unique_ptr<OvObject> decoded(OvObjectManager::instance().createObject(record));
    auto* sha1 = dynamic_cast<OvSHA1FileHash*>(decoded.get());
    ASSERT_NE(nullptr, sha1);
    EXPECT_EQ(digest, sha1->getData());
    EXPECT_EQ(L"sha1", sha1->getTypeName());
    EXPECT_EQ(L"X-Orvantide-SHA-1", sha1->getHeaderName());
    std::unique_ptr<OvFileHash> copy = sha1->clone();
    ASSERT_NE(nullptr, dynamic_cast<OvSHA1FileHash*>(copy.get()));
    EXPECT_EQ(digest, copy->getData());
    EXPECT_EQ(L"", OvMerkleTreeFileHash(digest).getHeaderName());
}

} // namespace
