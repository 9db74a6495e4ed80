#include "OvFileChannel.h"

const wchar_t* OvFileChannel::statusText(int status)
{
    static const wchar_t* const kTexts[] = {
        L"ok",
        L"quota exceeded",
        L"access denied",
        L"invalid",
        L"temporary system error",
        L"fatal system error",
        L"file not needed because of hash match",
        L"file rejected because of hash mismatch",
    };
    if (status < 0 || status >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return L"UNKNOWN STATUS CODE";
    return kTexts[status];
}
