#include "service/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tintora::service {

namespace {

using Clock = std::chrono::steady_clock;

std::string peer_of(socket_t sock, int* port = nullptr) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    char host[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        if (port) *port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        if (port) *port = ntohs(a->sin6_port);
    }
    return host;
}

/// Waits until `sock` is readable (or writable); false on time-out or error.
bool wait_for(socket_t sock, short events, std::chrono::milliseconds timeout) {
    pollfd p{sock, events, 0};
    while (true) {
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

/// The socket as the server's stream: buffered reads that give up once the request's deadline
/// has passed, however slowly the bytes trickle in.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(socket_t sock, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    void start_request(std::chrono::milliseconds deadline) { deadline_ = Clock::now() + deadline; }
    void reading_done() { deadline_.reset(); }
    bool buffered() const { return pos_ < end_; }

    bool is_readable() const override { return buffered() || wait_for(sock_, POLLIN, budget()); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!wait_for(sock_, POLLIN, budget())) return -1;
            if (deadline_ && Clock::now() >= *deadline_) return -1;
            const ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buf_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = peer_of(sock_, &port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        char host[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
            port = ntohs(a->sin6_port);
        }
        ip = host;
    }
    socket_t socket() const override { return sock_; }

  private:
    /// How long one wait for bytes may last: the read time-out, cut short by the deadline.
    std::chrono::milliseconds budget() const {
        if (!deadline_) return read_timeout_;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), read_timeout_);
    }

    socket_t sock_;
    std::chrono::milliseconds read_timeout_, write_timeout_;
    std::optional<Clock::time_point> deadline_;
    char buf_[16 * 1024];
    size_t pos_ = 0, end_ = 0;
};

thread_local DeadlineStream* current_stream = nullptr;

/// Open connections per peer address.
class ClientCount {
  public:
    bool enter(const std::string& peer, int cap) {
        std::lock_guard lock(mu_);
        int& n = open_[peer];
        if (n >= cap) return false;
        ++n;
        return true;
    }
    void leave(const std::string& peer) {
        std::lock_guard lock(mu_);
        if (auto it = open_.find(peer); it != open_.end() && --it->second <= 0) open_.erase(it);
    }

  private:
    std::mutex mu_;
    std::map<std::string, int> open_;
};

ClientCount& client_count() {
    static ClientCount c;
    return c;
}

void close_socket(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace

GuardedServer::GuardedServer(std::chrono::milliseconds read_deadline, int per_client)
    : read_deadline_(read_deadline), per_client_(per_client) {}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const std::string peer = peer_of(sock);
    if (!client_count().enter(peer, per_client_)) {
        static const char busy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Retry-After: 1\r\nConnection: close\r\nContent-Length: 31\r\n\r\n"
            "{\"error\":\"Too many connections\"}";
        (void)!::send(sock, busy, sizeof busy - 1, MSG_NOSIGNAL);
        close_socket(sock);
        return false;
    }
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    using std::chrono::microseconds;
    DeadlineStream strm(
        sock,
        std::chrono::duration_cast<milliseconds>(seconds(read_timeout_sec_) +
                                                 microseconds(read_timeout_usec_)),
        std::chrono::duration_cast<milliseconds>(seconds(write_timeout_sec_) +
                                                 microseconds(write_timeout_usec_)));
    bool ret = false;
    size_t count = keep_alive_max_count_;
    // An idle connection waits for its next request in short steps, so a stopping server
    // is not kept waiting by it.
    auto next_request = [&] {
        if (strm.buffered()) return true;
        const auto until = Clock::now() + seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET && Clock::now() < until)
            if (wait_for(sock, POLLIN, milliseconds(50))) return true;
        return false;
    };
    while (svr_sock_ != INVALID_SOCKET && count > 0 && next_request()) {
        strm.start_request(read_deadline_);
        bool connection_closed = false;
        current_stream = &strm;
        ret = process_request(strm, count == 1, connection_closed, nullptr);
        current_stream = nullptr;
        if (!ret || connection_closed) break;
        --count;
    }
    close_socket(sock);
    client_count().leave(peer);
    return ret;
}

void request_read_done() {
    if (current_stream) current_stream->reading_done();
}

}  // namespace tintora::service
