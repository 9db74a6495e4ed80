/*
 * Converts bytes to and from Base64 through OpenSSL's block functions, and narrows, splits and
 * compares the short texts found in proxy headers. The functions keep no state and work on their
 * arguments alone.
 */
#include "OvProxyText.h"

#include <openssl/evp.h>

namespace ovproxy {

std::string base64Encode(const uint8_t* data, size_t size)
{
    // The extra byte takes the terminating zero that the encoder writes. For 5 bytes, 4 * (7 / 3)
    // + 1 makes 9, of which 8 are kept.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    if (text.empty())
        return true;
    out.resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        out.clear();
        return false;
    }
    // The block decoder counts the padding as zero bytes.
    size_t size = static_cast<size_t>(n);
    // Four characters decode to 3 bytes; one "=" leaves 2 of them and "==" leaves 1. Looking at
    // the last two characters is possible because the text has at least four here.
    if (text[text.size() - 1] == '=')
        --size;
    if (text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    return true;
}

std::string narrowLowBytes(const OvString& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
    return out;
}

size_t findNonWhitespace(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); ++i) {
        if (!isHeaderSpace(text[i]))
            return i;
    }
    return std::string::npos;
}

std::string firstWord(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && !isHeaderSpace(text[i]))
        ++i;
    return text.substr(0, i);
}

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds A to Z by hand, so the result does not depend on the locale.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace ovproxy
