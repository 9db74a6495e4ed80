/*
 * Prints exceptions, logs them as they are thrown, and turns system error codes into message text.
 */
#include "OvException.h"

#include <ace/OS_NS_string.h>

#include "OvLog.h"
#include "OvPlatformError.h"

std::wostream& operator<<(std::wostream& os, const OvException& e)
{
    return os << e.getTypeName() << L": " << e.getMessage();
}

void logThrow(const char* fileName, const OvException& e, OvLogger* logger, int line)
{
    // Level 5 is error, so a logger set to a lower level skips the formatting.
    if (!logger || logger->getEffectiveLevel() < 5)
        return;
    try {
        OvLogMsg::resetIndent();
        OvLogMsg msg;
        msg << getBaseFileName(fileName) << L':' << line << L" THROW: " << e;
        logger->log(5, msg.c_str());
    } catch (...) {
        // Logging a throw must never replace the exception being thrown.
    }
}

OvSysException::OvSysException(int32_t code) : OvSysException(L"OvSysException", code) {}

OvSysException::OvSysException(const OvString& typeName, int32_t code)
    : OvException(typeName), m_code(code)
{
    const char* text = ACE_OS::strerror(code);
    setMessage(ovFromOsString(text ? text : ""));
}

OvString formatErrorMessage(uint32_t code)
{
    OvString text = ovplatform::systemMessage(code);
    // A trailing line break would split the log line that quotes the text: "Denied\r\n" becomes
    // "Denied".
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0)
        text.erase(text.size() - 2);
    return text;
}

OvString lastErrorMessage()
{
    // The code is read before anything else, since later system calls could overwrite it.
    const uint32_t code = ovplatform::getLastError();
    return formatErrorMessage(code);
}
