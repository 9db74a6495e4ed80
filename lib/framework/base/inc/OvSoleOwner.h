#pragma once

#include <atomic>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define OV_SOLE_OWNER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OV_SOLE_OWNER_TSAN 1
#endif
#endif

// Whether the caller holds the only reference to a shared buffer, so that it
// may write the buffer in place instead of copying it first.
//
// use_count() is a relaxed load: seeing 1 says the other holders have let go,
// but not that their reads of the buffer happened before our writes. Another
// thread may have read a copy of a record and dropped it a moment ago. The
// acquire fence pairs with the release of their reference count decrement.
// ThreadSanitizer does not follow fences, so there the same ordering comes
// from an acquire read-modify-write on the count itself: a reference taken
// and dropped.
template <class T>
inline bool ovIsSoleOwner(const std::shared_ptr<T>& p) noexcept
{
    if (!p || p.use_count() != 1)
        return false;
#ifdef OV_SOLE_OWNER_TSAN
    { const std::shared_ptr<T> probe = p; }
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return true;
}
