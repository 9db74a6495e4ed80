#include "OvIncompatibleVersionException.h"

#include <sstream>

namespace {
OvString composeMessage(const OvString& type, const OvVersion& found, const OvVersion& required)
{
    // The closing parenthesis has always been missing; peers and logs match on
    // the text as it stands.
    std::wostringstream os;
    os << L"Incompatible version " << unsigned(found.getMajor()) << L'.' << unsigned(found.getMinor())
       << L" for type " << type << L" (requires compatibility with " << unsigned(required.getMajor()) << L'.'
       << unsigned(required.getMinor());
    return os.str();
}
} // namespace

OvIncompatibleVersionException::OvIncompatibleVersionException(const OvVersion& found, const OvVersion& required)
    : OvException(L"OvIncompatiableVersionException"), m_type(L"record"), m_found(found), m_required(required)
{
    setMessage(composeMessage(m_type, found, required));
}
