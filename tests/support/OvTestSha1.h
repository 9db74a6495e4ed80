// The SHA-1 of a byte stream as lower-case hex, for tests and the test
// client to compare file contents by digest instead of by the bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

class OvTestSha1 {
public:
    OvTestSha1() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha1(), nullptr) == 1;
    }
    void add(const void* data, size_t length)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, length) == 1;
    }
    // The digest of what was added; empty when the digest failed.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            return std::string();
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += kDigits[digest[i] >> 4];
            text += kDigits[digest[i] & 15];
        }
        return text;
    }
    static std::string of(const std::string& bytes)
    {
        OvTestSha1 sha1;
        sha1.add(bytes.data(), bytes.size());
        return sha1.hex();
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
    bool m_ok = false;
};
