/*
 * Builds a message error whose text leads with its code, such as "7 (bad tag)".
 */
#include "OvMessageException.h"

#include <string>

OvMessageException::OvMessageException(const OvString& text, int code)
    : OvException(L"OvMessageException", std::to_wstring(code) + L" (" + text + L")"), m_code(code), m_text(text)
{
}
