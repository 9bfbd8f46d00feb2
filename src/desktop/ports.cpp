// Port search and the wait for the service to accept connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "desktop/desktop.hpp"

namespace tintora::desktop {

namespace {

// Finds a loopback port by trial binding, and later polls a port until something accepts a
// connection there. Both go through the same address builder and a socket that closes itself on
// every return path. The probe does not reserve the port, and a successful connect does not tell
// who answered, so the launcher also checks its service's listening flag.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Owns one descriptor, -1 if creation failed; copying is barred because two owners would close it
// twice.
class Socket {
  public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool binds(int port) {
    Socket s;
    if (s.fd() < 0) return false;
    sockaddr_in addr = loopback(port);
    return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// One connection attempt with its own time-out (a non-blocking connect waited on with poll).
bool connects(int port, std::chrono::milliseconds timeout) {
    Socket s;
    if (s.fd() < 0) return false;
    ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) | O_NONBLOCK);
    sockaddr_in addr = loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.fd(), POLLOUT, 0};
    // Zero means the time ran out and -1 an error; both count as not connected.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    // A refused connection also wakes poll, so SO_ERROR decides whether the connect succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

int find_free_port(int start, int count) {
    // From 65530 with count 100, only the six ports up to 65535 are tried.
    for (int port = start; port < start + count && port <= 65535; ++port) {
        if (port > 0 && binds(port)) return port;
    }
    throw std::runtime_error("No free port found");
}

bool wait_for_server(int port, std::chrono::milliseconds timeout,
                     const std::function<bool()>& give_up) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kAttempt{1000};
    constexpr std::chrono::milliseconds kPause{300};
    const auto deadline = Clock::now() + timeout;
    // The deadline is checked between attempts, so the wait can overrun by about 1.3 s; a zero
    // timeout makes no attempt.
    while (Clock::now() < deadline) {
        if (give_up && give_up()) return false;
        if (connects(port, kAttempt)) return true;
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

}  // namespace tintora::desktop
