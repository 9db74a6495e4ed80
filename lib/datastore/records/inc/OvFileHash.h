// The content hash of one stored file version: one binary field,
// "hash_data", shared read-only between copies. Peers compare hashes of the
// same bytes to skip or reject a transfer, so the bytes must be exact.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OvObject.h"
#include "OvString.h"

class OvFileHash : public OvObject {
public:
    OvFileHash() = default;
    explicit OvFileHash(std::vector<uint8_t> data);
    ~OvFileHash() override;

    // The object fields, then "hash_data".
    void exchange(OvExchangeContext& context) override;
    // The HTTP header that carries this kind of hash; empty for none.
    virtual OvString getHeaderName() const { return OvString(); }
    virtual OvString getTypeName() const { return OvString(); }
    // A new hash of the same registered type and data (through a record, so
    // that the type survives); null when that does not give a hash.
    std::unique_ptr<OvFileHash> clone() const;

    // Empty when the hash has no data.
    const std::vector<uint8_t>& getData() const;

private:
    std::shared_ptr<const std::vector<uint8_t>> m_data;
};
