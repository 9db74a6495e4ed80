// The engine's attribute word of a local entry, made in this one place from
// what the file system says of the entry itself: the bits the engine and the
// datastore records carry (folder, read-only, hidden, compressed, encrypted,
// reparse point, system). Everything that needs an entry's attributes takes
// them from here.
#pragma once

#include <cstdint>
#include <string>

#include "OvPlatformFile.h"

namespace OvFsAttributes {

constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kSystem = 0x4;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kNormal = 0x80;
constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kCompressed = 0x800;
constexpr uint32_t kEncrypted = 0x4000;

// The word of an existing entry named name (its last path component):
// a folder 0x10, a regular file 0x80 with read-only when the owner may not
// write it and compressed or encrypted as the file system reports; a leading
// dot adds hidden to both; a link or a mount root is a reparse point (a mount
// root keeps its folder bit); a FIFO, socket or device is a system entry.
// Never 0.
uint32_t fromStatus(const ovplatform::EntryStatus& status, const std::string& name);

} // namespace OvFsAttributes
