// One pending file request of the file module: the file cache manager's
// listener for the version, delivering on its own serial group of the shared
// thread task manager. It copies the cached file to the request's target and
// tells the program's listener, then has the module dispose of it.
#pragma once

#include <memory>

#include "OvFileRefListener.h"
#include "OvPath.h"
#include "OvString.h"

class OvFileGroup;
class OvFileReference;
class OvResultSet;

namespace OV {
class OvFileRequestListener;
}

namespace OVIMPL {

class OvFileModuleImpl;

class OvFileAdapter : public OvFileRefListener {
public:
    OvFileAdapter(const OvString& key, const OvString& targetPath, OvResultSet* resultSet,
                  OV::OvFileRequestListener* listener, OvFileModuleImpl* module, bool keepExisting,
                  const OvPath& groupPath, const OvString& versionKey);
    ~OvFileAdapter() override;

    void handleFileRef(std::unique_ptr<OvFileReference> reference) override;
    void handleError(std::unique_ptr<OvFileGroup> group, const OvString& key) override;

    const OvString& getKey() const { return m_key; }
    // What the request was made with, for cancelling it.
    const OvPath& getRequestPath() const { return m_groupPath; }
    const OvString& getVersionKey() const { return m_versionKey; }

private:
    // The local path the listener is told; false (logged) when the cached
    // file cannot be found or copied to the target.
    bool deliverTo(OvFileGroup& group, const OvString& versionKey, OvString& localPath);
    void fail();

    OvString m_key;
    OvString m_targetPath;
    OvResultSet* m_resultSet;
    OV::OvFileRequestListener* m_listener;
    OvFileModuleImpl* m_module;
    bool m_keepExisting;
    OvPath m_groupPath;
    OvString m_versionKey;
};

} // namespace OVIMPL
