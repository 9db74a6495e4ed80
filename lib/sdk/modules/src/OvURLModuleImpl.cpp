#include "OvURLModuleImpl.h"

#include <cstring>
#include <string>
#include <utility>

#include "OvLoginManager.h"

namespace OVIMPL {
namespace {

std::string urlText(const char* host, const char* first, const char* second, const std::string& page)
{
    std::string text = "http://";
    text += host ? host : "";
    text += "/redirect/";
    text += first ? first : "";
    text += '/';
    text += second ? second : "";
    text += page;
    return text;
}

// The display name is one path segment of the account page: every byte
// outside the unreserved set is escaped, so a '/', '?' or '#' in a name
// cannot lead to another page.
std::string pathSegment(const OvString& name)
{
    static const char* const kHex = "0123456789ABCDEF";
    const std::string utf8 = ovToOsString(name);
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// strncpy's contract: at most length bytes, the rest zero-filled, no
// terminator when the text fills the buffer. Nothing is written through a
// null buffer or for a length of 0 or less.
int copyUrl(const std::string& text, char* buffer, int length)
{
    if (!buffer || length <= 0) {
        return 0;
    }
    std::strncpy(buffer, text.c_str(), static_cast<size_t>(length));
    return text.size() < static_cast<size_t>(length) ? static_cast<int>(text.size()) : length;
}

} // namespace

OvURLModuleImpl::OvURLModuleImpl(DisplayNameSource displayName) : m_displayName(std::move(displayName))
{
    if (!m_displayName) {
        m_displayName = [] { return OvLoginManager::instance().getDisplayName(); };
    }
}

int OvURLModuleImpl::getSignUpUrl(char* buffer, int length, const char* host, const char* first,
                                  const char* second)
{
    return copyUrl(urlText(host, first, second, "/signUp"), buffer, length);
}

int OvURLModuleImpl::getForgotPasswordUrl(char* buffer, int length, const char* host, const char* first,
                                          const char* second)
{
    return copyUrl(urlText(host, first, second, "/forgotPassword"), buffer, length);
}

int OvURLModuleImpl::getHelpUrl(char* buffer, int length, const char* host, const char* first,
                                const char* second)
{
    return copyUrl(urlText(host, first, second, "/help"), buffer, length);
}

int OvURLModuleImpl::getMyAccountUrl(char* buffer, int length, const char* host, const char* first,
                                     const char* second)
{
    const std::string page = "/user/" + pathSegment(m_displayName()) + "/myaccount";
    return copyUrl(urlText(host, first, second, page), buffer, length);
}

} // namespace OVIMPL
