// Names that arrive with the account's records, made into local names, and
// the check every target of the remote road passes before a disk call: any
// computer of the account can set a name, so a name never leaves its folder
// and a target never leaves its sync root, whatever links stand on the disk
// below the root. Pure functions of their arguments and the disk; any thread.
#pragma once

#include <cstddef>

#include "OvString.h"

class OvFsLocalTarget {
public:
    // The local name of a server name: "" and "." become "_", ".." becomes
    // "__", and every character no local name may hold becomes '_': the
    // separators and / ? < > \ : * | " as in a file's local name, NUL, and a
    // UTF-16 surrogate without its partner (it has no form on disk).
    static OvString localName(const OvString& serverName);

    // Empty when target lies strictly inside root ('/' or '\' separated full
    // paths): below the root every component is a plain name (not empty,
    // ".", "..", nor longer than the file system takes, nor holding a lone
    // surrogate), every folder on the way that exists is a real folder (not
    // a link), and target itself, when it exists, is no link. Otherwise one
    // line that names target and says why, for the caller to log; the caller
    // then touches nothing.
    static OvString check(const OvString& root, const OvString& target);

    // The most bytes one name takes on the disk.
    static constexpr size_t kNameMaxBytes = 255;
    // The bytes name takes on the disk (UTF-8; a surrogate pair four).
    static size_t nameBytes(const OvString& name);
    // The longest start of name that takes no more than maxBytes on the
    // disk, never half of a surrogate pair.
    static OvString cutName(const OvString& name, size_t maxBytes);
};
