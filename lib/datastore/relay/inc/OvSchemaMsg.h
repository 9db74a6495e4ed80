// Body of "DevSchema": the record schema version of the answering end, sent
// once when a relay channel opens so that the requesting end can check it.
#pragma once

#include <cstdint>

#include "OvObject.h"

class OvSchemaMsg : public OvObject {
public:
    OvSchemaMsg() = default;
    explicit OvSchemaMsg(uint32_t version) : m_version(version) {}

    // "schema_vers", required on load.
    void exchange(OvExchangeContext& context) override;

    uint32_t getSchemaVersion() const { return m_version; }

private:
    uint32_t m_version = 0;
};
