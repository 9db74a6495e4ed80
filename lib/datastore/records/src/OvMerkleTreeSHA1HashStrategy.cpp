#include "OvMerkleTreeSHA1HashStrategy.h"

#include <cstring>

#include <openssl/evp.h>

namespace {

// SHA-1 is fetched once: an implicit fetch on every initialisation costs a
// provider lookup per 1024-byte leaf.
const EVP_MD* sha1()
{
    static const EVP_MD* md = EVP_sha1();
    return md;
}

} // namespace

OvMerkleTreeSHA1HashStrategy::OvMerkleTreeSHA1HashStrategy() : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw OvHashException("Unable to create OpenSSL context");
}

OvMerkleTreeSHA1HashStrategy::~OvMerkleTreeSHA1HashStrategy() { EVP_MD_CTX_free(m_context); }

void OvMerkleTreeSHA1HashStrategy::hashLeaf(const uint8_t* data, size_t length, uint8_t* out)
{
    combine(data, length, nullptr, 0, out);
}

void OvMerkleTreeSHA1HashStrategy::combine(const uint8_t* left, size_t leftLength, const uint8_t* right,
                                           size_t rightLength, uint8_t* out)
{
    if (EVP_DigestInit_ex(m_context, sha1(), nullptr) != 1)
        throw OvHashException("Unable to initialize OpenSSL context for SHA-1 hash");
    if (EVP_DigestUpdate(m_context, left, leftLength) != 1 ||
        (rightLength && EVP_DigestUpdate(m_context, right, rightLength) != 1))
        throw OvHashException("Error computing SHA-1 hash.");
    unsigned int size = 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(m_context, digest, &size) != 1 || size != kDigestSize)
        throw OvHashException("Unable to finalize hash computation.");
    std::memcpy(out, digest, kDigestSize);
}
