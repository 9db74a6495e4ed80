// A second process for tests that must kill one (crash recovery): this test
// program run again, fork then exec at once, with one test selected and its
// task handed over in the environment, so that the child starts clean of the
// parent's threads. The child reports back through a pipe.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct OvTestChild {
    pid_t pid = -1;
    // The read end of the child's report pipe; its write end is passed to the
    // child in the variable OV_TEST_CHILD_FD.
    int fd = -1;
};

// Exit status of a child that the system refused new namespaces.
constexpr int kOvTestChildRefused = 77;

// Runs this program with only testFilter selected and the variables set.
// With ownNamespaces the child enters a new user namespace, where it is root
// (its user and group mapped to 0), and a new mount namespace between fork
// and exec (a threaded process cannot): there it may mount file systems and
// lower its per-user limits without touching the rest of the system. When
// the system refuses, the child exits with kOvTestChildRefused.
OvTestChild ovSpawnTestChild(const std::string& testFilter,
                             const std::vector<std::pair<std::string, std::string>>& variables,
                             bool ownNamespaces = false);
// The child's end of the report pipe (-1 when this process is no child).
int ovTestChildFd();
// Writes all n bytes (false on failure).
bool ovTestWriteAll(int fd, const void* data, size_t n);
// Reads until n bytes arrived, end of file or the time-out (milliseconds);
// the number of bytes read.
size_t ovTestReadSome(int fd, void* out, size_t n, int timeoutMs);
// Waits for the child to end; its wait status.
int ovTestWaitExit(pid_t pid);
// Runs the selected test in a child to its end; true when the child exited
// with 0 (a failing test makes it exit with 1).
bool ovTestRunChild(const std::string& testFilter,
                    const std::vector<std::pair<std::string, std::string>>& variables);
// Runs the selected test to its end in a child with namespaces of its own
// (see ovSpawnTestChild): 0 when it passed, kOvTestChildRefused when the
// system refused the namespaces, else 1.
int ovTestRunChildInNamespaces(const std::string& testFilter,
                               const std::vector<std::pair<std::string, std::string>>& variables);
