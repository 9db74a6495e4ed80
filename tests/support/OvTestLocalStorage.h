// The storage manager reset to a single local provider (its file-server
// store under dir) for a test's lifetime, so that versions can be linked to
// local files ("file://" keys) and stored copies made; reset again after.
#pragma once

#include <memory>
#include <string>

#include "OvLocalStorageProvider.h"
#include "OvPath.h"
#include "OvStorageManager.h"
#include "OvString.h"

class OvTestLocalStorage {
public:
    explicit OvTestLocalStorage(const OvString& storeDir)
    {
        OvStorageManager::resetInstance();
        OvStorageManager::instance().clearProviders();
        auto local = std::make_unique<OvLocalStorageProvider>();
        local->addFileServerPath(OvPath(storeDir));
        OvStorageManager::instance().addProvider(std::move(local));
    }
    ~OvTestLocalStorage() { OvStorageManager::resetInstance(); }
    OvTestLocalStorage(const OvTestLocalStorage&) = delete;
    OvTestLocalStorage& operator=(const OvTestLocalStorage&) = delete;
};
