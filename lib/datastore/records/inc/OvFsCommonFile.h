// What a stored file or folder record says about its entry on the local file
// system: the local name where the display name cannot be used as it is, the
// hidden flag, the attribute word and the extended attributes. A second base of file groups and
// folders; used by the thread that owns the record object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OvObject.h"
#include "OvString.h"
#include "OvXattrSet.h"

class OvFsCommonFile {
public:
    // The characters no local name may hold, and what stands in for them.
    static const wchar_t* const kInvalidNameChars;
    static constexpr wchar_t kNameReplacement = L'_';

    // With an empty attribute set.
    OvFsCommonFile();
    // Copies carry their own copy of the attribute set.
    OvFsCommonFile(const OvFsCommonFile& other);
    OvFsCommonFile& operator=(const OvFsCommonFile& other);
    virtual ~OvFsCommonFile();

    const OvString& getLfn() const { return m_lfn; }
    void setLfn(const OvString& lfn) { m_lfn = lfn; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    uint32_t getAttributes() const { return m_attributes; }
    void setAttributes(uint32_t attributes) { m_attributes = attributes; }

    // The local name, else the display name of the datastore object this
    // also is (empty when it is none).
    OvString getName() const;
    // Brings the local name in line with the display name: set to the
    // display name with every invalid character replaced, or cleared when
    // the display name is valid as it is. True when the local name changed.
    bool updateLocalName();

    // The extended attributes; null once handed over.
    OvXattrSet* getXattrs() { return m_xattrs.get(); }
    // Hands the set to the caller; this part then has none.
    std::unique_ptr<OvXattrSet> releaseXattrs() { return std::move(m_xattrs); }

    // "lfn" (local to this computer), "hidden" and "w_at", then the extended
    // attributes while this part holds a set; called after the fields of the
    // record that carries this part.
    void exchangeCommonFile(OvExchangeContext& context);
    // The fields of this part that are local ("lfn"), for the local fields
    // of the record that carries it.
    static const std::vector<std::string>& localCommonFileFields();

private:
    OvString m_lfn;
    bool m_hidden = false;
    uint32_t m_attributes = 0;
    std::unique_ptr<OvXattrSet> m_xattrs;
};
