// The file-name rules: which local entries are never synchronised, and how a
// name typed by the user becomes one that every computer of the account can
// store (static and stateless); and which file-group class a new local file
// becomes. The folder module and the folder sync manager each own one; any
// thread.
#pragma once

#include <cstdint>
#include <memory>

#include "OvFileInspector.h"
#include "OvString.h"

class OvFileGroup;
class OvPath;

class OvFolderHelper {
public:
    // checkExcluded results; any non-zero result is never synchronised.
    enum Exclusion {
        kNotExcluded = 0,
        kExcludedName = 1,       // "desktop.ini", "Thumbs.db" and the like, and the
                                 // temporaries content is written under (".~ovXXXXXX.part")
        kExcludedExtension = 2,  // ".pst", ".lnk"
        kInvalidName = 3,        // empty, or a name that holds '\'
    };

    // repairFilename flags (what to do) and status bits (what happened).
    static constexpr int kTrimWhitespace = 1;
    static constexpr int kRejectInvalidChars = 2;
    static constexpr int kRejectDeviceNames = 4;
    static constexpr int kLimitPathLength = 8;
    static constexpr int kClassifyExcludedNames = 16;
    static constexpr int kClassifyExcludedExtensions = 32;

    // Classifies the name of path, the text after its last '/', ignoring
    // case. A '\' cannot be synchronised (other computers read it as a
    // separator), so a name holding one is invalid.
    static int checkExcluded(const OvString& path);

    // The name cleaned and checked by the rules flags select; an empty text
    // when it is rejected. status receives the bits of what happened.
    static OvString repairFilename(const OvString& name, const OvString& parentPath, int flags, int& status);

    // The characters names may not hold, for display, separated by blanks.
    static OvString getInvalidFileNameChars();

    // A new group of the class registered for the file's media type (by its
    // name's extension: OvFileGroupMaker), a plain OvFileGroup for the rest.
    std::unique_ptr<OvFileGroup> createFileGroup(const OvPath& path) const;

private:
    OvExtensionFileInspector m_inspector;
};
