#include "OvFileChannel.h"

#include "OvFileChanStatus.h"

const wchar_t* OvFileChannel::statusText(int status)
{
    return status < 0 ? L"UNKNOWN STATUS CODE" : OvFileChanStatus::statusText(static_cast<uint32_t>(status));
}
