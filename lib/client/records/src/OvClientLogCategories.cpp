// Log categories of the client library whose classes log through a logger
// of their own module, or not yet: created while the library loads, so that
// the configuration can set their levels by name before anything logs.
#include "OvLog.h"

namespace {
OvLogger* const s_fileCacheNameLog = ovGetLogger(L"libclient.OvFileCacheName");
OvLogger* const s_fileStatusLog = ovGetLogger(L"libclient.status");
OvLogger* const s_folderHelperLog = ovGetLogger(L"libclient.OvFolderHelper");
} // namespace
