// File keys, the names of file versions in a group's version maps: "!", the
// issuing volume's id, "_" and a counter unique among all keys, both in
// plain decimal (!3_101). Keys that do not begin with "!" (fixed names such
// as "orig") are not file keys. Free functions, any thread.
#pragma once

#include <cstdint>

#include "OvException.h"
#include "OvString.h"

// "Bad file key: <key>".
OV_DECLARE_EXCEPTION(OvFileKeyFormatException, OvException);

struct OvParsedFileKey {
    uint32_t volumeId = 0;
    int64_t counter = 0;
};

// Both numbers of a file key; throws OvFileKeyFormatException for any other
// text (signs, blanks, leading or trailing text, numbers out of range).
OvParsedFileKey ovParseFileKey(const OvString& key);
// Whether the key is meant as a file key: it begins with "!", parseable or not.
bool ovIsFileKey(const OvString& key);
OvString ovMakeFileKey(uint32_t volumeId, int64_t counter);
