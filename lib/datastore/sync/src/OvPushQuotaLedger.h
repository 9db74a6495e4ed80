// The bytes that accepted pushes will add to their owners' committed file
// storage once they are recorded. The serving side's quota check counts them
// beside the committed bytes, so that pushes under way together never take an
// owner past the quota. One ledger per process: the channels of every
// connection share it.
//
// Each owner (the bucket of the pushed group) has a lock that the check and
// the final record of a push hold: a check therefore sees every accepted push
// exactly once, still reserved here or already counted in the committed bytes
// of the quota record, never both and never neither. A push that ends without
// its final record (refused, failed, its connection gone) gives its bytes
// back when its reservation goes. Any thread; an owner's lock comes before
// the channel's lock and the datastore's.
#pragma once

#include <cstdint>
#include <memory>

class OvPushQuotaLedger {
public:
    struct Owner;
    class Reservation;

    // Holds an owner's lock while it lives.
    class OwnerGuard {
    public:
        explicit OwnerGuard(int32_t owner);
        ~OwnerGuard();
        OwnerGuard(const OwnerGuard&) = delete;
        OwnerGuard& operator=(const OwnerGuard&) = delete;

        // The bytes reserved by the owner's accepted pushes.
        int64_t reserved() const;
        // Reserves bytes for a push the check has just accepted.
        std::unique_ptr<Reservation> reserve(int64_t bytes);

    private:
        Owner& m_owner;
        int32_t m_id;
    };

    // One accepted push's bytes, given back at release or destruction.
    class Reservation {
    public:
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        // Gives the bytes back; nothing the second time.
        void release();
        // Runs record, the push's final save (which counts the bytes as
        // committed when it marks the version present), and gives the bytes
        // back, both under the owner's lock.
        template <class Record>
        void settle(Record&& record)
        {
            OwnerGuard guard(m_id);
            record();
            release();
        }

    private:
        friend class OwnerGuard;
        Reservation(Owner& owner, int32_t id, int64_t bytes);

        Owner* m_owner;
        int32_t m_id;
        int64_t m_bytes;
    };
};
