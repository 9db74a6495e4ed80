// File-name help for the program: which characters names may not hold, how a
// typed name becomes one every computer of the account can store, and the
// spelling on disk of a local path. The folder module owns the object it
// hands out; any thread.
#pragma once

namespace OV {

class OvFolderUtil {
public:
    virtual ~OvFolderUtil() = default;
    // The characters, separated by blanks, as a new text the caller frees
    // with delete[].
    virtual wchar_t* getInvalidFileNameChars() const = 0;
    // name cleaned and checked by the rules flags select (trim 1, invalid
    // characters 2, device names 4, path length below parentPath 8, excluded
    // names 16, excluded extensions 32); status receives the same bits for
    // what happened. A new text the caller frees with delete[], or null when
    // the name was rejected.
    virtual wchar_t* repairFilename(const wchar_t* name, const wchar_t* parentPath, unsigned flags,
                                    unsigned& status) const = 0;

    // The spelling on disk of a local path given in another letter case, as
    // a new text the caller frees with delete[]; null when some component of
    // it does not exist or cannot be read.
    static wchar_t* getCanonicalFilename(const wchar_t* path);
};

} // namespace OV
