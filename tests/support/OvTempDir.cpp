/*
 * Makes a uniquely named directory, gives its path to the fixture and deletes the whole tree from
 * the destructor or an earlier remove() call. The two free functions move whole files as raw
 * bytes.
 */
#include "OvTempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <unistd.h>

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

OvTempDir::OvTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so templ holds the real name afterwards:
    // TMPDIR=/var/t gives /var/t/ovtest. plus six characters.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovtest.XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

OvTempDir::~OvTempDir()
{
    remove();
}

void OvTempDir::remove()
{
    ::nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ovTestReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void ovTestWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
