// Rebuilds the storage manager's providers from the "storage" section of the
// configuration (local providers with their file-server directories,
// utilization limit and print path; storage-service providers with their
// storage classes) and passes the top-level agent name on. Without a
// "storage" section the providers stay as the datastore start registered
// them. Process-wide, created at the datastore start and registered for
// configuration then; keeps no state of its own. Runs on the loading thread.
#pragma once

#include "OvConfigListener.h"
#include "OvValidatorFactory.h"

class OvLogger;

class OvStorageConfig : public OvConfigListener, public OvValidatorFactory {
public:
    static OvStorageConfig& instance();
    ~OvStorageConfig() override;

    // Configuration failures throw the configuration exceptions; providers
    // registered before the failing element stay registered.
    void configure(const OvConfigElement& root) override;
    void reconfigure(const OvConfigElement& root) override { configure(root); }

    static OvLogger* s_plog;

private:
    OvStorageConfig();

    void configureLocal(const OvConfigElement& element);
    void configureService(const OvConfigElement& element, const std::string& agent);
};
