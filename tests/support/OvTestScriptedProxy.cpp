/*
 * Plays the scripts on one background thread that accepts, answers and closes one connection at a
 * time, while the test reads the results from its own thread. The mutex in State guards the
 * recorded requests and the done flag; the scripts, descriptors and port are set before the thread
 * starts. Each wait also polls a stop pipe, so the destructor can end the thread while it waits
 * for a client.
 */
#include "OvTestScriptedProxy.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct OvTestScriptedProxy::State {
    std::vector<Script> scripts;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t port = 0;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> requests;
    bool done = false;
    std::thread thread;

    // Waits until fd is readable or the fixture stops; false on stop.
    bool waitReadable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        while (true) {
            const int n = ::poll(fds, 2, 60000);
            // A poll error or 60 seconds without an event counts as a stop too, and a stop wins
            // over data that is ready at the same time.
            if (n <= 0 || (fds[1].revents & POLLIN))
                return false;
            // Any event will do, hang-up and error included: the recv or accept that follows then
            // reports it.
            if (fds[0].revents)
                return true;
        }
    }

    bool readRequest(int fd)
    {
        std::string request;
        char c;
        // Reading byte by byte leaves whatever follows the blank line in the socket for the next
        // step. A request cut off before that line is not recorded.
        while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
            if (!waitReadable(fd) || ::recv(fd, &c, 1, 0) != 1)
                return false;
            request.push_back(c);
        }
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(request);
        changed.notify_all();
        return true;
    }

    void play(int fd, const Script& script)
    {
        for (const Step& step : script) {
            if (step.readRequest && !readRequest(fd))
                return;
            for (size_t i = 0; i < step.replyPieces.size(); ++i) {
                // Pieces are meant to arrive in separate reads.
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                const std::string& piece = step.replyPieces[i];
                // MSG_NOSIGNAL turns a client that has gone into a failed send, where SIGPIPE
                // would end the test process.
                if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
                    return;
            }
            if (step.closeAfter)
                return;
        }
        // Keep the tunnel open until the client goes.
        char buffer[256];
        while (waitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    void run()
    {
        for (const Script& script : scripts) {
            if (!waitReadable(listenFd))
                break;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                break;
            // Without TCP_NODELAY a small piece could be held back and sent together with the
            // next.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The last script's connection is held while the next accept
            // waits: play each on the accepting thread, closing after.
            play(fd, script);
            ::close(fd);
        }
        // Reached also when the loop breaks off early, so done means that the thread has finished
        // its work.
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        changed.notify_all();
    }
};

OvTestScriptedProxy::OvTestScriptedProxy(std::vector<Script> connections) : m_state(std::make_shared<State>())
{
    m_state->scripts = std::move(connections);
    m_state->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address leaves the port at 0, so bind picks a free one and getsockname reads it back.
    if (m_state->listenFd < 0 || ::bind(m_state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(m_state->listenFd, 8) || ::pipe(m_state->stopPipe) ||
        ::getsockname(m_state->listenFd, reinterpret_cast<sockaddr*>(&address), &length))
        throw std::runtime_error("scripted proxy: cannot listen");
    m_state->port = ntohs(address.sin_port);
    m_state->thread = std::thread([state = m_state] { state->run(); });
}

OvTestScriptedProxy::~OvTestScriptedProxy()
{
    (void)!::write(m_state->stopPipe[1], "x", 1);
    // The stop byte is never read from the pipe, so each later poll sees it as well. The
    // descriptors may be closed only after the join, as the thread still uses them.
    m_state->thread.join();
    ::close(m_state->listenFd);
    ::close(m_state->stopPipe[0]);
    ::close(m_state->stopPipe[1]);
}

uint16_t OvTestScriptedProxy::port() const
{
    return m_state->port;
}

std::vector<std::string> OvTestScriptedProxy::requests() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->requests;
}

bool OvTestScriptedProxy::waitDone()
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_state->done; });
}
