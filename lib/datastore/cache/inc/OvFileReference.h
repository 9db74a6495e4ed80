// A held reference to the cached content of one file version: while it is
// held, the version's cache entry stays referenced and cannot be evicted.
// Made by the file cache manager, owned by one holder at a time and released
// once, explicitly or when deleted.
#pragma once

#include <memory>

#include "OvString.h"

class OvFileGroup;

class OvFileReference {
public:
    // The group (owned from now on) holds the version of key; the version's
    // cache is remembered, so that the reference can still be dropped after
    // the version has left the group.
    OvFileReference(std::unique_ptr<OvFileGroup> group, const OvString& key);
    // Releases a held reference.
    ~OvFileReference();
    OvFileReference(const OvFileReference&) = delete;
    OvFileReference& operator=(const OvFileReference&) = delete;

    // Drops the cache reference (none for a version in no cache) and stops
    // being held; a second call does nothing.
    void release();

    bool isHeld() const { return m_held; }
    OvFileGroup& getGroup() { return *m_group; }
    const OvFileGroup& getGroup() const { return *m_group; }
    const OvString& getKey() const { return m_key; }

private:
    std::unique_ptr<OvFileGroup> m_group;
    OvString m_key;
    OvString m_cacheName;
    bool m_held = true;
};
