// The storage service on 127.0.0.1 for tests: tests/support/ovstorageservice.py
// run by the system's Python 3 with a folder of its own, started by the
// constructor (which waits for its ready line) and stopped by the destructor.
// Every request it received can be read back with its header lines in
// arrival order. isRunning() is false when it cannot be started; the test
// then fails with log().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class OvTempDir;

class OvTestStorageService {
public:
    struct Request {
        std::string method;
        // The request target: path and query.
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;

        // The value of the first header of that name (case-insensitive);
        // empty when there is none.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    OvTestStorageService();
    ~OvTestStorageService();
    OvTestStorageService(const OvTestStorageService&) = delete;
    OvTestStorageService& operator=(const OvTestStorageService&) = delete;

    bool isRunning() const { return m_pid > 0 && m_port != 0; }
    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path (which begins with '/').
    std::string url(const std::string& path) const;
    std::wstring wurl(const std::string& path) const;

    // Every request so far, oldest first.
    std::vector<Request> requests() const;
    // The stored bytes of blob id ("b1"), or of the blob a URL of this
    // service names; empty when it has none.
    std::string blobBytes(const std::string& idOrUrl) const;
    bool hasBlob(const std::string& idOrUrl) const;
    // Stores bytes as blob id directly, without a request.
    void putBlob(const std::string& id, const std::string& bytes) const;
    std::string folder() const;
    // Serves bytes at url("/files/" + name) (name may hold '/'), as a web
    // host serves the files of a folder.
    void putFile(const std::string& name, const std::string& bytes) const;
    // The service's standard error, for a failing test's message.
    std::string log() const;

    // Holds the service's answers of one kind ("get": the body of a blob's
    // GET after its first 64 KiB; "put": a PUT's body after its first
    // part) until release. waitHeld waits (up to the test patience) until
    // a request of that kind is being held.
    void hold(const std::string& what) const;
    void release(const std::string& what) const;
    bool waitHeld(const std::string& what);

private:
    std::string blobPath(const std::string& idOrUrl) const;

    std::unique_ptr<OvTempDir> m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    // The service's standard output, after its ready line.
    int m_out = -1;
    std::string m_outText;
};
