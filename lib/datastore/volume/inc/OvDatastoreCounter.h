// A serial counter record: the service side hands out unique numbers (volume
// ids, user ids, file versions) by incrementing one through the local
// volume's incrCounter. A value; one owner.
#pragma once

#include <cstdint>

#include "OvDatastoreObject.h"

class OvDatastoreCounter : public OvDatastoreObject {
public:
    // A new counter holds the low 32 bits set.
    static constexpr uint64_t kInitialValue = 0xFFFFFFFFull;

    OvDatastoreCounter();

    // The datastore-object fields, then "val" (required on load).
    void exchange(OvExchangeContext& context) override;

    uint64_t getValue() const { return m_value; }
    void setValue(uint64_t value) { m_value = value; }

private:
    uint64_t m_value;
};
