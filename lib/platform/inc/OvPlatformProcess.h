// Ending the process from anywhere in the core, and running a program whose
// bytes were checked first: a private folder to download into, a sealed
// memory copy of the downloaded file (so what was checked cannot change
// before it runs) and the start of that copy as a new process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "OvPlatformSystem.h"

// Ends the process at once with the exit code (0 unless given): no
// destructors, no atexit handlers, no other thread runs on. The core reaches
// it through ovFatal, whose handler tests replace.
[[noreturn]] inline void terminateCurrentProcess(int exitCode = 0)
{
    ovplatform::terminateProcess(exitCode);
}

namespace ovplatform {

// The user's cache folder: $XDG_CACHE_HOME when set and absolute, else
// <home>/.cache; empty when there is no home folder either.
std::string userCacheFolder();

// Creates a new folder <parent>/<prefix>XXXXXX with a unique random name that
// only this user may enter (0700), creating parent (0700) first when it is
// missing. The folder is new: an existing one is never taken over. Its path,
// or empty with the last error set.
std::string makePrivateFolder(const std::string& parent, const std::string& prefix);

// A copy of everything fd holds (read from offset 0) in an anonymous memory
// file, sealed against any further write, growth or shrinking: later reads
// of the returned descriptor see exactly the bytes copied, whatever happens
// to the file fd came from. Close-on-exec; the caller closes it. -1 with the
// last error set on failure.
int makeSealedCopy(int fd, const std::string& name);
// The same, handing every piece copied to observe as it passes; a false from
// observe ends the copy as a failure.
int makeSealedCopy(int fd, const std::string& name, const std::function<bool(const char*, size_t)>& observe);

// True when fd is a memory file whose contents can no longer change.
bool isSealed(int fd);

// Starts the program held by fd (an ELF executable or a "#!" script) as a new
// process with argv[0] = name, then args, and this process's environment.
// The descriptor stays open in the new process across the start, since an
// interpreter reads a script through it. True with the new process's id once
// the start itself succeeded; false with the last error set when the system
// refused it (not an executable, no interpreter, no memory).
bool startFromDescriptor(int fd, const std::string& name, const std::vector<std::string>& args, pid_t& pid);

} // namespace ovplatform
