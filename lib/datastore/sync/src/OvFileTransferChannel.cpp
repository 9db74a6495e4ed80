/*
 * Maps signed status codes to text, catching negatives before the unsigned cast.
 */
#include "OvFileTransferChannel.h"

#include "OvFileChanStatus.h"

const wchar_t* OvFileTransferChannel::statusText(int status)
{
    return status < 0 ? L"UNKNOWN STATUS CODE" : OvFileChanStatus::statusText(static_cast<uint32_t>(status));
}
