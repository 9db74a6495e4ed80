// A wake-up descriptor another thread (or poll loop) can wait on: an eventfd
// in counter mode, non-blocking and close-on-exec. Any thread may signal it;
// signalling never blocks, and several signals before a drain read as one
// readable descriptor. The owner polls the descriptor for reading and drains
// it before doing the work it was woken for, so that a signal arriving during
// that work wakes it again.
#pragma once

namespace ovplatform {

class Wakeup {
public:
    // Opens the descriptor; isValid() tells whether that worked (the thread's
    // last error, OvPlatformError.h, then holds the platform code).
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    bool isValid() const { return m_fd >= 0; }
    // The descriptor to poll for reading; -1 when not valid. Stays owned.
    int descriptor() const { return m_fd; }
    // Makes the descriptor readable. Async-signal-safe; never blocks (a
    // counter at its limit is readable already).
    void signal();
    // Makes it unreadable until the next signal; true when it was signalled.
    bool drain();

private:
    int m_fd = -1;
};

} // namespace ovplatform
