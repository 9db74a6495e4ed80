/*
 * Reads and writes counter keys of the form "!<volume>_<counter>", so "!5_9" is volume 5, counter
 * 9. A key that breaks the form or overflows its type throws.
 */
#include "OvFileKey.h"

#include <limits>
#include <string>

#include "OvLog.h"

namespace {

OvLogger* s_plog = ovGetLogger(L"datastore.file.version");

// Plain decimal digits only, within max.
bool parseFileKeyNumber(const OvString& text, uint64_t max, uint64_t& out)
{
    if (text.empty())
        return false;
    out = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const uint64_t digit = uint64_t(c - L'0');
        // Tested before multiplying, so out cannot wrap. With max 4294967295 and out 429496729,
        // digit 5 is accepted and digit 6 refused.
        if (out > (max - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

} // namespace

OvParsedFileKey ovParseFileKey(const OvString& key)
{
    const size_t separator = key.find(L'_');
    uint64_t volumeId = 0;
    uint64_t counter = 0;
    if (key.empty() || key[0] != L'!' || separator == OvString::npos ||
        !parseFileKeyNumber(key.substr(1, separator - 1), std::numeric_limits<uint32_t>::max(), volumeId) ||
        !parseFileKeyNumber(key.substr(separator + 1), uint64_t(std::numeric_limits<int64_t>::max()), counter))
        OV_THROW(OvFileKeyFormatException(L"Bad file key: " + key));
    OvParsedFileKey parsed;
    parsed.volumeId = uint32_t(volumeId);
    parsed.counter = int64_t(counter);
    return parsed;
}

// Looks at the first character alone: "!x" passes here, yet ovParseFileKey throws on it.
bool ovIsFileKey(const OvString& key)
{
    return !key.empty() && key[0] == L'!';
}

OvString ovMakeFileKey(uint32_t volumeId, int64_t counter)
{
    return L"!" + std::to_wstring(volumeId) + L"_" + std::to_wstring(counter);
}
