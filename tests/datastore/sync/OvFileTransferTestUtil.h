// A storage of real files for the file channel's tests: the storage manager
// with one local provider over a temp directory, and versions whose storage
// file holds a chosen number of bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"

class OvFileTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OvStorageManager::resetInstance();
        OvStorageManager::instance().addProvider(OvLocalStorageProvider::forDirectory(OvPath(m_dir.wfile("store"))));
    }
    void TearDown() override { OvStorageManager::resetInstance(); }

    // The storage key of a file in the temp directory.
    OvString keyOf(const std::string& name) const
    {
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(m_dir.wfile(name)), key);
        return key;
    }
    // Writes count bytes (byte i is i % 251) to the file, or removes it for
    // count -1.
    void storeBytes(const std::string& name, int64_t count) const
    {
        if (count < 0) {
            std::remove(m_dir.file(name).c_str());
            return;
        }
        std::ofstream out(m_dir.file(name), std::ios::binary | std::ios::trunc);
        for (int64_t i = 0; i < count; ++i)
            out.put(static_cast<char>(i % 251));
    }
    std::string readBytes(const std::string& name) const
    {
        std::ifstream in(m_dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool fileExists(const std::string& name) const { return std::ifstream(m_dir.file(name)).good(); }

    // A group "/ov/5/g1" with the version key of total bytes, stored under
    // storageKey with localSize recorded.
    static std::unique_ptr<OvFileGroup> makeGroup(const OvString& key, const OvString& storageKey, int64_t total,
                                                  int64_t localSize)
    {
        auto group = std::make_unique<OvFileGroup>();
        group->setPath(OvPath(L"/ov/5/g1"));
        OvFileInfo info;
        info.setCacheName(L"Cache None");
        info.setStorageKey(storageKey);
        info.setTotalSize(total);
        info.setLocalSize(localSize);
        group->getGlobalMap()[key] = info;
        return group;
    }

    OvTempDir m_dir;
};
