// The process's working directory.
#pragma once

#include <string>

namespace ovplatform {

// The working directory in the system's narrow form, whatever its length.
// False, with the thread's last error set, when it cannot be read (for
// example after it was removed).
bool currentWorkingDirectory(std::string& out);

} // namespace ovplatform
