// One version of a file, as the program sees it through OvFileGroup. Valid
// while its file group's record lives.
#pragma once

#include <cstdint>

namespace OV {

class OvFileInfo {
public:
    virtual ~OvFileInfo() = default;
    // The file key the version was fetched under.
    virtual const wchar_t* getKey() = 0;
    virtual int64_t getTotalSize() = 0;
    virtual int64_t getLocalSize() = 0;
    virtual int64_t getLastModified() = 0;
    virtual int getUploadPriority() = 0;
    virtual void setUploadPriority(int priority) = 0;
    virtual bool hasLocalCopy() = 0;
    virtual bool isPresentOnServer() = 0;
    // Where the version's content lies on this computer (new string); null
    // when it has none.
    virtual wchar_t* getCachePath() = 0;
    // The workspace the version was made on (new string).
    virtual wchar_t* getOriginWorkspace() = 0;
};

} // namespace OV
