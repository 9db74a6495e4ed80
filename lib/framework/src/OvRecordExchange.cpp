#include "OvRecordExchangeT.h"

#include "OvException.h"
#include "OvLog.h"
#include "OvUtf8.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"framework.record_exchange");
}

void ovThrowExchangeFailure(const char* name, uint8_t status)
{
    OV_THROW(OvRecordException(L"exchange of " + utf8ToWide(name) + L" failed with status " +
                               std::to_wstring(static_cast<unsigned>(status))));
}
