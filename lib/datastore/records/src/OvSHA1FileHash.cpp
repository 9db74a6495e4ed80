/*
 * Computes the SHA-1 of everything a URL handle delivers, feeding it to OpenSSL chunk by chunk so
 * the content is never held in memory whole.
 */
#include "OvSHA1FileHash.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "OvMerkleTreeFileHasher.h"
#include "OvMerkleTreeSHA1HashStrategy.h"
#include "OvURLHandle.h"

std::unique_ptr<OvSHA1FileHash> OvSHA1FileHash::ofBytes(OvURLHandle& handle)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        throw OvHashException("Unable to initialize OpenSSL context for SHA-1 hash");
    bool updated = true;
    handle.readEach(-1, OvMerkleTreeFileHasher::kReadChunk, [&](const uint8_t* data, size_t length) {
        // The callback cannot stop the reading; after one failed update the remaining chunks are
        // passed over and the error is thrown below.
        updated = updated && EVP_DigestUpdate(context.get(), data, length) == 1;
    });
    // The buffer has room for OpenSSL's largest digest and is then cut to SHA-1's 20 bytes.
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!updated || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw OvHashException("Error computing SHA-1 hash.");
    digest.resize(length);
    return std::make_unique<OvSHA1FileHash>(std::move(digest));
}
