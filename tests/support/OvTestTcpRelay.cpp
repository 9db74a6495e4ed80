/*
 * Moves bytes between pairs of loopback sockets on one thread, under holds that other threads set.
 * The setters change flags and counters in State under its lock and write a byte to a pipe; run()
 * copies those values at the top of each pass, polls, then reads and writes. The links belong to
 * that thread alone, so a cut or a release is a flag that run() carries out itself. The waiting
 * methods sleep on changed, which run() notifies when a hold's count moves or a cut is done.
 */
#include "OvTestTcpRelay.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OvTestPatience.h"
#include "OvTestPort.h"

namespace {

constexpr size_t kRelayReadSize = 64 * 1024;

void relayNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Without this, a small piece such as the last bytes before a hold could wait in the kernel
    // for an earlier piece to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One accepted connection and its connection to the target, with the bytes
// read from each end and not yet written to the other.
struct RelayLink {
    // close() sets both descriptors to -1, and a negative client is the mark by which run() drops
    // the link.
    int client = -1;
    int target = -1;
    // Each buffer is refilled only once it is empty, so it holds at most one read of
    // kRelayReadSize bytes and a slow reader holds back the sender.
    std::string toTarget;
    std::string toClient;
    // An end closed: the link ends once what it sent has passed on.
    bool clientGone = false;
    bool targetGone = false;
    // Accepted while new connections were held: nothing passes toward the
    // target until they are released.
    bool held = false;
    // Bytes read from the target since the reply hold was set.
    int64_t repliedSinceHold = 0;

    void close()
    {
        for (int* fd : {&client, &target}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    // One closed end is enough: the link is not kept half open, and bytes still waiting for the
    // closed end are dropped with it.
    bool ended() const
    {
        return client < 0 || (clientGone && toTarget.empty()) || (targetGone && toClient.empty());
    }
};

} // namespace

struct OvTestTcpRelay::State {
    uint16_t targetPort = 0;
    OvTestListeningLoopbackPort listener;
    // Lets other threads interrupt the poll in run(), which has no time-out and would otherwise
    // sleep until a socket stirs.
    int wakePipe[2] = {-1, -1};

    // Guards the fields from here to repliesHeld; links needs no lock.
    mutable std::mutex lock;
    std::condition_variable changed;
    // Bytes still allowed toward the target; negative: no hold.
    int64_t allowance = -1;
    bool cutAsked = false;
    bool stopAsked = false;
    bool holdNew = false;
    bool releaseAsked = false;
    int64_t passed = 0;
    // Bytes each connection may still pass toward the client since the
    // reply hold was set; negative: no hold. A new hold counts afresh.
    int64_t replyAllowance = -1;
    uint64_t replyHoldSet = 0;
    bool repliesHeld = false;
    std::thread thread;

    // Owned by the relay's thread.
    std::vector<RelayLink> links;

    // The write end does not block, so this may be called with the lock held. If the pipe is full
    // the byte is lost, but the bytes already there wake the thread just as well.
    void wake() { (void)!::write(wakePipe[1], "x", 1); }

    void accept(bool hold)
    {
        // Close-on-exec keeps a program started by the test from inheriting the socket and holding
        // the connection open after the relay closes it.
        const int client = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(targetPort);
        if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // The client sees its connection refused, as without the relay.
            if (target >= 0)
                ::close(target);
            ::close(client);
            return;
        }
        // Only now, after the connect above has finished in blocking mode: from here on a slow end
        // must not stall the other links.
        relayNonBlocking(client);
        relayNonBlocking(target);
        RelayLink link;
        link.client = client;
        link.target = target;
        link.held = hold;
        links.push_back(std::move(link));
    }

    // Reads what fd has into into, at most limit bytes; false once the end
    // has closed or failed.
    static bool readInto(int fd, std::string& into, size_t limit, size_t& got)
    {
        char buffer[kRelayReadSize];
        got = 0;
        // A result of 0 is the peer's orderly close and falls through to false below; a read that
        // would block or was interrupted leaves the link alive with got at 0.
        const ssize_t n = ::recv(fd, buffer, std::min(limit, sizeof buffer), 0);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            got = static_cast<size_t>(n);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    // Writes what it can of from; false when the end has failed.
    static bool writeFrom(int fd, std::string& from, size_t& sent)
    {
        sent = 0;
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
        // could end the whole test process.
        const ssize_t n = ::send(fd, from.data(), from.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            from.erase(0, static_cast<size_t>(n));
            sent = static_cast<size_t>(n);
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }

    // What the link may still read from the target under the reply hold.
    static size_t replyRoom(const RelayLink& link, int64_t replyAllowed)
    {
        if (replyAllowed < 0)
            return kRelayReadSize;
        // Clamped before the cast, since a negative difference would become a huge size. With 100
        // allowed and 70 read, 30 remain.
        return static_cast<size_t>(std::max<int64_t>(0, replyAllowed - link.repliedSinceHold));
    }

    void run()
    {
        uint64_t replyHoldSeen = 0;
        while (true) {
            int64_t allowed;
            int64_t replyAllowed;
            bool holdNewLinks;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopAsked)
                    break;
                // Bytes still buffered go with the links. cutAsked is cleared only after the
                // closes, so cut() cannot return early. holdNew and the reply hold outlast a cut.
                if (cutAsked) {
                    for (RelayLink& link : links)
                        link.close();
                    links.clear();
                    allowance = -1;
                    cutAsked = false;
                    changed.notify_all();
                }
                // A connection accepted as held from an older copy of holdNew is already in links
                // by the next pass, so a release that came in between still frees it.
                if (releaseAsked) {
                    for (RelayLink& link : links)
                        link.held = false;
                    releaseAsked = false;
                }
                allowed = allowance;
                holdNewLinks = holdNew;
                // Comparing a counter, not the allowance, makes a second holdRepliesAfter(100)
                // start again from zero although the value is the same.
                if (replyHoldSet != replyHoldSeen) {
                    replyHoldSeen = replyHoldSet;
                    for (RelayLink& link : links)
                        link.repliedSinceHold = 0;
                }
                replyAllowed = replyAllowance;
                // A link counts as stopped only once its allowed bytes have also been written to
                // the client. With 100 allowed, reads of 70 and 30 bring the room to 0, and the
                // flag is set when toClient has drained.
                for (const RelayLink& link : links)
                    if (!link.targetGone && link.toClient.empty() && replyRoom(link, replyAllowed) == 0 &&
                        !repliesHeld) {
                        repliesHeld = true;
                        changed.notify_all();
                    }
            }
            // Slots 0 and 1 are the pipe and the listener; link i has its client at 2 + 2 * i and
            // its target at 3 + 2 * i, as the loop below relies on.
            std::vector<pollfd> fds = {{wakePipe[0], POLLIN, 0}, {listener.fd(), POLLIN, 0}};
            for (const RelayLink& link : links) {
                // When a hold is used up, POLLIN is left out, so unread data stays in the socket
                // and does not make poll return again and again.
                const bool takeFromClient = !link.clientGone && !link.held && link.toTarget.empty() && allowed != 0;
                fds.push_back({link.client,
                               static_cast<short>((takeFromClient ? POLLIN : 0) | (link.toClient.empty() ? 0 : POLLOUT)),
                               0});
                const bool takeFromTarget =
                    !link.targetGone && link.toClient.empty() && replyRoom(link, replyAllowed) > 0;
                fds.push_back({link.target,
                               static_cast<short>((takeFromTarget ? POLLIN : 0) |
                                                  (link.toTarget.empty() ? 0 : POLLOUT)),
                               0});
            }
            // An interrupted poll leaves no valid results, so the pass starts over.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                (void)!::read(wakePipe[0], drain, sizeof drain);
            }
            // accept() may append a link that has no slots in fds; it is first polled in the next
            // pass.
            const size_t before = links.size();
            if (fds[1].revents & POLLIN)
                accept(holdNewLinks);
            for (size_t i = 0; i < before; ++i) {
                RelayLink& link = links[i];
                const short fromClient = fds[2 + 2 * i].revents;
                const short fromTarget = fds[3 + 2 * i].revents;
                size_t moved = 0;
                if ((fromClient & (POLLIN | POLLHUP | POLLERR)) && (fds[2 + 2 * i].events & POLLIN)) {
                    const size_t limit = allowed < 0 ? kRelayReadSize : static_cast<size_t>(allowed);
                    link.clientGone = !readInto(link.client, link.toTarget, limit, moved);
                    // The allowance falls as bytes are read from the client, while passed grows as
                    // they are written to the target. The shared value is lowered as well as the
                    // copy, and at 0 it satisfies waitHeld().
                    if (moved > 0 && allowed > 0) {
                        allowed -= static_cast<int64_t>(moved);
                        std::lock_guard<std::mutex> guard(lock);
                        // A cut asked meanwhile lifts the hold; what was read
                        // then goes with the link.
                        if (allowance > 0)
                            allowance = std::max<int64_t>(0, allowance - static_cast<int64_t>(moved));
                        changed.notify_all();
                    }
                }
                if ((fromTarget & (POLLIN | POLLHUP | POLLERR)) && (fds[3 + 2 * i].events & POLLIN)) {
                    link.targetGone = !readInto(link.target, link.toClient, replyRoom(link, replyAllowed), moved);
                    link.repliedSinceHold += static_cast<int64_t>(moved);
                }
                // Tried at once, without waiting for POLLOUT; what the socket does not take stays
                // buffered and asks for POLLOUT in the next pass.
                if (!link.toTarget.empty()) {
                    if (!writeFrom(link.target, link.toTarget, moved)) {
                        // With the target unwritable, clearing toClient makes ended() true, so the
                        // link closes in this pass. The client's failure below works the same way.
                        link.targetGone = true;
                        link.toClient.clear();
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    passed += static_cast<int64_t>(moved);
                }
                if (!link.toClient.empty() && !writeFrom(link.client, link.toClient, moved)) {
                    link.clientGone = true;
                    link.toTarget.clear();
                }
                if (link.ended())
                    link.close();
            }
            // Erased only after the loop, because removing a link earlier would shift the indexes
            // that match links to fds.
            links.erase(std::remove_if(links.begin(), links.end(), [](const RelayLink& link) { return link.client < 0; }),
                        links.end());
        }
        for (RelayLink& link : links)
            link.close();
        links.clear();
    }
};

OvTestTcpRelay::OvTestTcpRelay(uint16_t targetPort) : m_state(std::make_shared<State>())
{
    m_state->targetPort = targetPort;
    // Both checks come before the thread starts, so a throw leaves no thread to join.
    if (m_state->listener.port() == 0 || ::pipe2(m_state->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("tcp relay: cannot listen");
    m_state->thread = std::thread([state = m_state] { state->run(); });
}

OvTestTcpRelay::~OvTestTcpRelay()
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopAsked = true;
    }
    m_state->wake();
    // The pipe may be closed only after the join, as the thread polls it until it ends.
    m_state->thread.join();
    ::close(m_state->wakePipe[0]);
    ::close(m_state->wakePipe[1]);
}

uint16_t OvTestTcpRelay::port() const
{
    return m_state->listener.port();
}

void OvTestTcpRelay::holdAfter(int64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // A negative value would mean no hold, so it is raised to 0, which holds at once.
        m_state->allowance = std::max<int64_t>(0, bytes);
    }
    m_state->wake();
}

bool OvTestTcpRelay::waitHeld()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, kTestPatience, [this] { return m_state->allowance == 0; });
}

int64_t OvTestTcpRelay::bytesToTarget() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->passed;
}

void OvTestTcpRelay::cut()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    m_state->cutAsked = true;
    // Waking under the lock is fine: the wait below releases it, and only then can run() see the
    // request.
    m_state->wake();
    // Returns once the connections are closed, so that what follows meets
    // none of them.
    m_state->changed.wait_for(guard, kTestPatience, [this] { return !m_state->cutAsked; });
}

void OvTestTcpRelay::holdNewConnections()
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->holdNew = true;
    }
    m_state->wake();
}

void OvTestTcpRelay::releaseHeldConnections()
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->holdNew = false;
        // The thread clears the held marks, since links is its own; clearing holdNew alone would
        // free only later connections.
        m_state->releaseAsked = true;
    }
    m_state->wake();
}

void OvTestTcpRelay::holdRepliesAfter(int64_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->replyAllowance = std::max<int64_t>(0, bytes);
        ++m_state->replyHoldSet;
        // Cleared with the new count, so that waitRepliesHeld() does not answer for an earlier
        // hold.
        m_state->repliesHeld = false;
    }
    m_state->wake();
}

bool OvTestTcpRelay::waitRepliesHeld()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, kTestPatience, [this] { return m_state->repliesHeld; });
}

void OvTestTcpRelay::releaseReplies()
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->replyAllowance = -1;
        m_state->repliesHeld = false;
    }
    m_state->wake();
}
