// File-name help for the program: which characters names may not hold, how a
// typed name becomes one every computer of the account can store, the
// spelling on disk of a local path, and the sync engine's rules for names
// from the account on this disk and the places built from them. The folder
// module owns the object it hands out; any thread.
#pragma once

#include <cstddef>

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

    // A name from the account (length units, NUL among them allowed) as it
    // may stand on this computer's disk, by the sync engine's one rule:
    // never empty, never "." or "..", never holding a separator or NUL; a
    // new text the caller frees with delete[].
    static wchar_t* getLocalName(const wchar_t* accountName, size_t length);
    // The number-th name (from 1) that a copy of name takes beside the
    // original when that name is taken, as the sync engine names conflict
    // copies ("base (1).ext" ..., "base (from origin).ext" ... when origin
    // is given); null past the engine's last candidate. A new text the
    // caller frees with delete[].
    static wchar_t* getConflictName(const wchar_t* name, const wchar_t* origin, int number);
    // Null when target lies strictly inside root (full paths) with no link
    // and no file in place of a folder on the way, target itself no link
    // when it exists; otherwise a new text (freed with delete[]) saying why.
    // Asks the disk; a caller checks right before its own call.
    static wchar_t* checkLocalTarget(const wchar_t* root, const wchar_t* target);
};

} // namespace OV
