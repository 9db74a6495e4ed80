// A named 64-bit operational count, published on the metrics endpoint. Its
// owner (a metric provider) keeps it alive; any thread may read or change the
// value, each under the metric's own lock.
#pragma once

#include <cstdint>

#include <ace/Thread_Mutex.h>

#include "OvObject.h"
#include "OvPath.h"

class OvMetric : public OvObject {
public:
    OvMetric() = default;
    explicit OvMetric(const OvPath& path) : m_path(path) {}

    void exchange(OvExchangeContext& context) override;

    void set(uint64_t value);
    void incr();
    uint64_t getValue() const;
    const OvPath& getPath() const { return m_path; }

protected:
    mutable ACE_Thread_Mutex m_lock;
    OvPath m_path;
    uint64_t m_value = 0;
};
