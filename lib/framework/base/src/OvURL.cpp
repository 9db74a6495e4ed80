/*
 * Splits URL text into scheme, host and path, and builds file URLs from local paths. Both
 * constructors store the text and parse it at once, so malformed text raises OvStorageException
 * during construction.
 */
#include "OvURL.h"

#include <string>

#include "OvLog.h"
#include "OvPlatformWorkingDir.h"
#include "OvStorageException.h"

namespace {
OvLogger* s_plog = ovGetLogger(L"datastore.url.handle");
} // namespace

OvURL::OvURL(const OvString& text) : m_text(text)
{
    parse();
}

OvURL::OvURL(const OvPath& path) : m_text(fileUrlText(path))
{
    parse();
}

OvString OvURL::fileUrlText(const OvPath& path)
{
    // Empty text is passed on to parse(), which throws for it.
    if (path.isEmpty())
        return OvString();
    OvString absolute = path.getPath();
    if (!path.isAbsolute()) {
        std::string cwd;
        OvString base;
        if (ovplatform::currentWorkingDirectory(cwd))
            base = ovFromOsString(cwd);
        for (wchar_t& c : base)
            if (c == L'\\')
                c = L'/';
        absolute = base + L"/" + absolute;
    }
    OvString text = L"file://";
    if (absolute.empty() || absolute[0] != L'/')
        text += L'/';
    return text + absolute;
}

bool OvURL::parse()
{
    if (m_parsed)
        return true;
    if (m_text.empty())
        OV_THROW(OvStorageException(L"Empty URL", 1));
    const size_t colon = m_text.find(L':');
    if (colon == OvString::npos)
        OV_THROW(OvStorageException(L"Protocol doesn't exist for " + m_text, 1));
    if (m_text.compare(colon, 3, L"://") != 0)
        OV_THROW(OvStorageException(L"Punctuation missing for " + m_text, 1));
    m_scheme = m_text.substr(0, colon);
    const size_t hostStart = colon + 3;
    const size_t slash = m_text.find(L'/', hostStart);
    // With no slash after the host, everything left is host and the path gets nothing.
    if (slash == OvString::npos) {
        m_host = m_text.substr(hostStart);
    } else {
        m_host = m_text.substr(hostStart, slash - hostStart);
        m_path = m_text.substr(slash);
    }
    // Paths of file URLs may carry a drive ("/C:/dir") or a share
    // ("/\\srv\share"): the leading '/' only separates them from the host.
    if (m_path.find(L':') == 2)
        m_path.erase(0, 1);
    else if (m_path.size() >= 2 && m_path[1] == L'\\')
        m_path.erase(0, 1);
    m_parsed = true;
    return true;
}
