/*
 * Links a file info to a file on the local disk under the storage key made from its path, with the
 * type the extension inspector reports; a path without a key throws before the info changes.
 */
#include "OvLocalFileLink.h"

#include "OvException.h"
#include "OvFileInfo.h"
#include "OvFileInspector.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvStorageManager.h"
#include "OvString.h"

namespace {
OvLogger* linkLog()
{
    static OvLogger* const logger = ovGetLogger(L"datastore.file.info");
    return logger;
}
} // namespace

void ovLinkToLocalFile(OvFileInfo& info, const OvPath& path)
{
    OvString key;
    if (OvStorageManager::pathToStorageKey(path, key) != 0)
        OV_THROW_L(linkLog(), OvIoException(L"ovLinkToLocalFile: empty path"));
    info.linkToFile(key, OvString(), OvExtensionFileInspector().inspect(path));
}
