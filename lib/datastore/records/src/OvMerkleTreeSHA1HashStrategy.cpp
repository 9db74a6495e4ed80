#include "OvMerkleTreeSHA1HashStrategy.h"

// The tree digests a 1 KiB leaf and a 40-byte pair per block of the file: at
// that size the generic digest interface's per-call set-up (provider
// dispatch, context reset) costs as much as the hashing itself, so the
// digest is taken through the direct SHA-1 calls of the same library.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

struct OvMerkleTreeSHA1HashStrategy::Context {
    SHA_CTX sha;
};

OvMerkleTreeSHA1HashStrategy::OvMerkleTreeSHA1HashStrategy() : m_context(new (std::nothrow) Context)
{
    if (!m_context)
        throw OvHashException("Unable to create OpenSSL context");
}

OvMerkleTreeSHA1HashStrategy::~OvMerkleTreeSHA1HashStrategy() = default;

void OvMerkleTreeSHA1HashStrategy::hashLeaf(const uint8_t* data, size_t length, uint8_t* out)
{
    combine(data, length, nullptr, 0, out);
}

void OvMerkleTreeSHA1HashStrategy::combine(const uint8_t* left, size_t leftLength, const uint8_t* right,
                                           size_t rightLength, uint8_t* out)
{
    SHA_CTX& sha = m_context->sha;
    if (SHA1_Init(&sha) != 1)
        throw OvHashException("Unable to initialize OpenSSL context for SHA-1 hash");
    if (SHA1_Update(&sha, left, leftLength) != 1 || (rightLength && SHA1_Update(&sha, right, rightLength) != 1))
        throw OvHashException("Error computing SHA-1 hash.");
    if (SHA1_Final(out, &sha) != 1)
        throw OvHashException("Unable to finalize hash computation.");
}
