#include "OvPushQuotaLedger.h"

#include <atomic>
#include <map>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

struct OvPushQuotaLedger::Owner {
    // Held by a check from its read of the committed bytes to its
    // reservation, and by a final record from its save to its release.
    ACE_Thread_Mutex lock;
    // Changed under the lock when reserved; given back without it, since a
    // push that ends unrecorded changes no committed bytes a check could
    // count twice.
    std::atomic<int64_t> reserved{0};
};

namespace {

// Owners are never removed (one entry per account that pushed), so a
// reference to one stays valid; kept until process exit, after the last
// channel.
OvPushQuotaLedger::Owner& pushQuotaOwner(int32_t id)
{
    static ACE_Thread_Mutex* s_lock = new ACE_Thread_Mutex();
    static auto* s_owners = new std::map<int32_t, std::unique_ptr<OvPushQuotaLedger::Owner>>();
    ACE_Guard<ACE_Thread_Mutex> guard(*s_lock);
    std::unique_ptr<OvPushQuotaLedger::Owner>& owner = (*s_owners)[id];
    if (!owner)
        owner = std::make_unique<OvPushQuotaLedger::Owner>();
    return *owner;
}

} // namespace

OvPushQuotaLedger::OwnerGuard::OwnerGuard(int32_t owner) : m_owner(pushQuotaOwner(owner)), m_id(owner)
{
    m_owner.lock.acquire();
}

OvPushQuotaLedger::OwnerGuard::~OwnerGuard() { m_owner.lock.release(); }

int64_t OvPushQuotaLedger::OwnerGuard::reserved() const { return m_owner.reserved.load(); }

std::unique_ptr<OvPushQuotaLedger::Reservation> OvPushQuotaLedger::OwnerGuard::reserve(int64_t bytes)
{
    m_owner.reserved += bytes;
    return std::unique_ptr<Reservation>(new Reservation(m_owner, m_id, bytes));
}

OvPushQuotaLedger::Reservation::Reservation(Owner& owner, int32_t id, int64_t bytes)
    : m_owner(&owner), m_id(id), m_bytes(bytes)
{
}

OvPushQuotaLedger::Reservation::~Reservation() { release(); }

void OvPushQuotaLedger::Reservation::release()
{
    if (!m_owner)
        return;
    m_owner->reserved -= m_bytes;
    m_owner = nullptr;
}
