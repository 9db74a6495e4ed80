/*
 * Computes digests over two byte ranges joined end to end, and turns bytes into hex text. One
 * shared instance registers OpenSSL's digests when it is built, so the lookup by name during a
 * computation depends on that having run. Hashing a string converts it to the ANSI code page
 * first, then feeds it through the same computation.
 */
#include "OvHash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>
#include <openssl/evp.h>

#include "OvBinary.h"
#include "OvPlatformCodePage.h"

namespace {

ACE_Thread_Mutex s_hashCreationLock;
std::unique_ptr<OvHash> s_hashInstance;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

OvHash& OvHash::instance()
{
    // Taken on every call, so two threads arriving first cannot both build the instance.
    ACE_Guard<ACE_Thread_Mutex> guard(s_hashCreationLock);
    if (!s_hashInstance)
        s_hashInstance.reset(new OvHash());
    return *s_hashInstance;
}

OvHash::OvHash()
{
    OpenSSL_add_all_digests();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

OvHash::~OvHash()
{
    EVP_cleanup();
}

bool OvHash::computeHash(int32_t type, const void* first, uint32_t cbFirst,
                         const void* second, uint32_t cbSecond, uint8_t* out) const
{
    switch (type) {
    case HASH_NONE:
        // Writes the text "0" and its terminator, the two bytes getHashLength reports for this
        // type.
        out[0] = '0';
        out[1] = '\0';
        return true;
    case HASH_MD5: {
        // The context lives on this stack frame only, so concurrent callers
        // share nothing but the immutable digest table.
        const EVP_MD* md = EVP_get_digestbyname("MD5");
        std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
        unsigned int written = 0;
        EVP_DigestInit_ex(ctx.get(), md, nullptr);
        EVP_DigestUpdate(ctx.get(), first, cbFirst);
        EVP_DigestUpdate(ctx.get(), second, cbSecond);
        EVP_DigestFinal_ex(ctx.get(), out, &written);
        return true;
    }
    default:
        // An unknown type leaves out untouched.
        return false;
    }
}

bool OvHash::hashString(const OvString& text, const OvBinary& prefix, int32_t type, uint8_t* out) const
{
    const std::string converted = ovplatform::toAnsiCodePage(text);
    // Never read past the converted text, whatever the code page made of it.
    const size_t cbText = std::min(converted.size(), text.size());
    // The prefix is digested before the text; swapping them would change the resulting digest.
    return computeHash(type, prefix.pb, prefix.cb, converted.data(),
                       static_cast<uint32_t>(cbText), out);
}

uint32_t OvHash::getHashLength(int32_t type)
{
    switch (type) {
    case HASH_NONE:
        return 2;
    case HASH_MD5:
        return 16;
    default:
        return 0;
    }
}

uint32_t OvHash::toHex(char* out, const void* bytes, uint32_t length)
{
    // out needs 2 * length + 1 bytes: the single byte 0x3A gives '3', 'A' and a terminator, and
    // returns 2.
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 0x0F];
    }
    out[2 * length] = '\0';
    return 2 * length;
}
