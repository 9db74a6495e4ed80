/*
 * Fetches the process's current directory by retrying with a larger buffer until the path fits; on
 * failure the caller's string stays unchanged.
 */
#include "OvPlatformWorkingDir.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "OvPlatformError.h"

namespace ovplatform {

bool currentWorkingDirectory(std::string& out)
{
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            out.assign(buffer.data());
            return true;
        }
        if (errno != ERANGE) {
            setLastErrorFromErrno();
            return false;
        }
        // The size must also cover the terminating null, so a 256-byte path fails at 256 and fits
        // at 512.
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace ovplatform
