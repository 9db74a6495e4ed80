// The folder module's file-name utility: the folder helper's rules handed to
// the program as new texts. Holds no state; any thread.
#pragma once

#include "OvFolderUtil.h"

namespace OVIMPL {

class OvFolderUtilImpl : public OV::OvFolderUtil {
public:
    wchar_t* getInvalidFileNameChars() const override;
    wchar_t* repairFilename(const wchar_t* name, const wchar_t* parentPath, unsigned flags,
                            unsigned& status) const override;
};

} // namespace OVIMPL
