/*
 * Runs a Python storage service as a child process and talks to it in two ways: through its
 * standard output, which names the port and reports held requests, and through files in a shared
 * temporary folder. The constructor blocks until the ready line or a failure. After that,
 * requests, blobs, served files and hold markers are plain file operations in that folder, while
 * waitHeld reads on from the pipe.
 */
#include "OvTestStorageService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OvTempDir.h"
#include "OvTestPatience.h"

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The system's interpreter when there is one: a per-user version manager's
// launcher on PATH can take longer to start than the service itself.
const char* python()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

} // namespace

std::string OvTestStorageService::Request::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (sameName(h.first, name))
            return h.second;
    return std::string();
}

bool OvTestStorageService::Request::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

OvTestStorageService::OvTestStorageService() : m_dir(std::make_unique<OvTempDir>())
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    const std::string script = OV_STORAGE_SERVICE_SCRIPT;
    const std::string errors = m_dir->file("service.err");
    m_pid = ::fork();
    if (m_pid == 0) {
        // The service ends with the process that started it, also when that
        // process ends without running the destructor (a crash, a static
        // fixture).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], 1);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        ::execlp(python(), python(), script.c_str(), "--dir", m_dir->path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (m_pid < 0) {
        ::close(out[0]);
        return;
    }
    // The service binds a port of its own choosing and names it on its
    // first line, so no other process can take the port in between.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A read may return part of a line or more than one, so pieces are collected until a newline
    // appears. The deadline covers the whole wait, not each poll.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p = {out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char c[64];
        const ssize_t n = ::read(out[0], c, sizeof c);
        if (n <= 0)
            break;
        line.append(c, static_cast<size_t>(n));
    }
    // For "READY 4711\n" the text from position 6 on is parsed, and stoi stops at the newline,
    // giving 4711. Without this prefix m_port stays 0 and isRunning() is false.
    if (line.rfind("READY ", 0) == 0)
        m_port = static_cast<uint16_t>(std::stoi(line.substr(6)));
    // Kept for the lines that report held requests.
    m_out = out[0];
    // Keeps what was read beyond the first line for waitHeld. Without a newline, npos + 1 wraps to
    // 0 and the whole text is kept.
    m_outText = line.substr(line.find('\n') + 1);
}

OvTestStorageService::~OvTestStorageService()
{
    if (m_out >= 0)
        ::close(m_out);
    // Also ends a child that never became ready. Waiting for its exit ensures it no longer uses
    // the folder when m_dir is destroyed after this body.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

void OvTestStorageService::hold(const std::string& what) const
{
    // The empty marker file exists once this returns, and release ends the hold by deleting it.
    std::ofstream(m_dir->file("hold-" + what)).flush();
}

void OvTestStorageService::release(const std::string& what) const
{
    std::remove(m_dir->file("hold-" + what).c_str());
}

bool OvTestStorageService::waitHeld(const std::string& what)
{
    const std::string line = "HELD " + what + "\n";
    const auto deadline = std::chrono::steady_clock::now() + kTestPatience;
    for (;;) {
        const size_t at = m_outText.find(line);
        if (at != std::string::npos) {
            // Drops the report and everything before it, so the next call needs a new report. With
            // "HELD put\nHELD get\n", waiting for "get" finds it at 9 and erases 18 characters;
            // the "put" report is gone too, so wait for different kinds in the order they occur.
            m_outText.erase(0, at + line.size());
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p = {m_out, POLLIN, 0};
        // The descriptor is checked first because poll ignores a negative one and would sleep for
        // the whole patience.
        if (m_out < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char c[256];
        const ssize_t n = ::read(m_out, c, sizeof c);
        if (n <= 0)
            return false;
        m_outText.append(c, static_cast<size_t>(n));
    }
}

std::string OvTestStorageService::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::wstring OvTestStorageService::wurl(const std::string& path) const
{
    const std::string text = url(path);
    // Widens byte by byte, which is right for ASCII paths only.
    return std::wstring(text.begin(), text.end());
}

std::vector<OvTestStorageService::Request> OvTestStorageService::requests() const
{
    std::vector<Request> out;
    std::istringstream log(ovTestReadFile(m_dir->file("requests.log")));
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("> ", 0) == 0) {
            Request r;
            // "> GET /files/a" has its second blank at 5, so the method is the 3 characters from 2
            // and the target starts at 6. Without that blank the method takes the rest of the
            // line.
            const size_t blank = line.find(' ', 2);
            r.method = line.substr(2, blank - 2);
            r.target = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            out.push_back(r);
        } else if (!line.empty() && !out.empty()) {
            const size_t colon = line.find(':');
            const std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : std::string();
            out.back().headers.emplace_back(line.substr(0, colon), value);
        }
    }
    return out;
}

std::string OvTestStorageService::blobPath(const std::string& idOrUrl) const
{
    // Both "b1" and a URL ending in "/b1" lead to blobs/b1; the id must be the last part of the
    // URL.
    const size_t slash = idOrUrl.rfind('/');
    return m_dir->file("blobs/" + (slash == std::string::npos ? idOrUrl : idOrUrl.substr(slash + 1)));
}

std::string OvTestStorageService::blobBytes(const std::string& idOrUrl) const
{
    // A missing blob and an empty one both give an empty string; hasBlob tells them apart.
    return hasBlob(idOrUrl) ? ovTestReadFile(blobPath(idOrUrl)) : std::string();
}

bool OvTestStorageService::hasBlob(const std::string& idOrUrl) const
{
    return ::access(blobPath(idOrUrl).c_str(), F_OK) == 0;
}

void OvTestStorageService::putBlob(const std::string& id, const std::string& bytes) const
{
    ovTestWriteFile(blobPath(id), bytes);
}

std::string OvTestStorageService::folder() const { return m_dir->path(); }

void OvTestStorageService::putFile(const std::string& name, const std::string& bytes) const
{
    std::string path = m_dir->file("files");
    ::mkdir(path.c_str(), 0700);
    // Creates each parent folder from the outside in: "a/b/c.txt" makes "a", then "a/b". The mkdir
    // results are ignored because the folders may exist from an earlier call.
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
        ::mkdir((path + "/" + name.substr(0, at)).c_str(), 0700);
    ovTestWriteFile(path + "/" + name, bytes);
}

std::string OvTestStorageService::log() const { return ovTestReadFile(m_dir->file("service.err")); }
