// Tests the entries of a map field: a sub-record holding one sub-record per
// entry, named by the entry's key (memberships, version maps). The entry is
// chosen by a fixed key, by any entry, or by a key read from another field of
// the tested record; the entry passes when it holds a sub-record that passes
// the entry operator (any sub-record entry when there is none).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OvString.h"
#include "OvTestOp.h"

class OvMapOp : public OvTestOp {
public:
    enum Mode : uint32_t {
        MODE_NONE = 0,      // as made by the registry: never passes
        MODE_KEY = 1,       // the entry named by the key
        MODE_ANY = 2,       // the first entry, in field order, that passes
        MODE_KEY_FIELD = 3, // the entry named by a string field of the record
    };

    OvMapOp() = default;
    // Mode 1; the key is kept as UTF-8.
    OvMapOp(const char* mapFieldName, const OvString& key, std::unique_ptr<OvTestOp> entryOp);
    // Mode 2.
    OvMapOp(const char* mapFieldName, std::unique_ptr<OvTestOp> entryOp);

    void exchange(OvExchangeContext& context) override;
    bool test(const OvRecord& record) const override;
    std::unique_ptr<OvTestOp> clone() const override;

    const std::string& getMapFieldName() const { return m_mapFieldName; }
    uint32_t getMode() const { return m_mode; }
    const std::string& getKeyName() const { return m_mapKeyName; }
    const OvTestOp* getEntryOp() const { return m_mapEntryOp.get(); }
    const std::string& getKeyFieldName() const { return m_mapKeyFieldName; }

protected:
    // Copies every member (the entry operator cloned) into target.
    void copyTo(OvMapOp& target) const;

    std::string m_mapFieldName;
    uint32_t m_mode = MODE_NONE;
    std::string m_mapKeyName;
    std::unique_ptr<OvTestOp> m_mapEntryOp;
    std::string m_mapKeyFieldName;

private:
    bool entryPasses(const OvRecord& map, const char* key) const;
};
