/*
 * Carries a numeric status with a text through a single exchange routine, and separately maps
 * status numbers to fixed wording.
 */
#include "OvFileChanStatus.h"

#include "OvObjectFactory.h"
#include "OvRecordExchangeT.h"

namespace {
OvObjectFactoryT<OvFileChanStatus> s_fileChanStatusFactory(L"OvFileChanStatus", L"OvObject");
}

OvFileChanStatus::OvFileChanStatus() = default;

OvFileChanStatus::OvFileChanStatus(uint32_t status, const OvString& text) : m_status(status), m_text(text) {}

OvFileChanStatus::~OvFileChanStatus() = default;

void OvFileChanStatus::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    // The quoted names identify the fields, so m_text travels as "descrip"; both ends must agree
    // on them.
    OvRecordExchangeT<uint32_t>::exchange(m_status, "status", context);
    OvRecordExchangeT<OvString>::exchange(m_text, "descrip", context);
}

const wchar_t* OvFileChanStatus::statusText(uint32_t status)
{
    // The position is the status number: 2 gives "access denied", so inserting an entry midway
    // would shift later meanings.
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
    // With eight entries, 7 is the last index; 8 and above get the fallback.
    if (status >= sizeof kTexts / sizeof kTexts[0])
        return L"UNKNOWN STATUS CODE";
    return kTexts[status];
}
