#include "OvSyncBackoff.h"

int64_t OvSyncBackoff::delayMs(uint32_t attempt) const
{
    int64_t delay = m_firstMs;
    // Stops doubling at the ceiling, so a long run of failures cannot overflow.
    for (uint32_t i = 1; i < attempt && delay < m_maxMs; ++i)
        delay *= 2;
    return delay < m_maxMs ? delay : m_maxMs;
}
