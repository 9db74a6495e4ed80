// Ends ovtestclient at a chosen step of the engine's placement of a
// download, as a power cut or a kill would: right after the new content
// reached its temporary beside the file (the release), after the old file
// was linked to its backup, or after the new content was renamed over the
// file. The program's own rename, renameat2 and link stand in front of the
// C library's and pass every call on; once a step is armed, the call that
// completes it inside the armed folder is followed by SIGKILL.
#pragma once

#include <string>

namespace ovtestclient {

// step: "release", "link" or "rename"; folder: a folder of the sync root
// (its own path, as the engine names files in it). False for another step.
bool armCut(const std::string& step, const std::string& folder);

} // namespace ovtestclient
