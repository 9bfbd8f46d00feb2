#include "service/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Watches a request's head as the server reads it for header lines with no value, which the
/// server drops as though they had never been sent.
class HeadScan {
  public:
    void reset() {
        open_ = true;
        line_.clear();
        length_ = 0;
        blank_.clear();
    }
    void scan(const char* p, size_t n) {
        for (size_t i = 0; i < n && open_; ++i) {
            if (p[i] != '\n') {
                if (line_.size() < kKeep) line_ += p[i];
                ++length_;
                continue;
            }
            std::string_view l = line_;
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            if (l.empty()) {
                open_ = false;  // the blank line: what follows is the body
            } else if (const size_t colon = l.find(':');
                       colon != std::string_view::npos && length_ == line_.size() &&
                       l.find_first_not_of(" \t", colon + 1) == std::string_view::npos &&
                       blank_.size() < kMaxBlank) {
                std::string name(l.substr(0, colon));
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                blank_.push_back(std::move(name));
            }
            line_.clear();
            length_ = 0;
        }
    }
    bool open() const { return open_; }
    const std::vector<std::string>& blank() const { return blank_; }

  private:
    static constexpr size_t kKeep = 96;
    static constexpr size_t kMaxBlank = 16;
    bool open_ = true;
    std::string line_;
    size_t length_ = 0;
    std::vector<std::string> blank_;
};

/// The socket as the server's stream: buffered reads that give up once the request's deadline
/// has passed, however slowly the bytes trickle in.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(socket_t sock, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    void start_request(std::chrono::milliseconds deadline) {
        started_ = Clock::now();
        deadline_ = started_ + deadline;
        head_.reset();
    }
    /// The headers are in: the request's whole deadline, counted from its first byte, applies.
    void headers_done(std::chrono::milliseconds deadline) {
        if (deadline_) deadline_ = started_ + deadline;
    }
    void reading_done() { deadline_.reset(); }
    bool buffered() const { return pos_ < end_; }
    const std::vector<std::string>& blank_headers() const { return head_.blank(); }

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
        if (head_.open()) head_.scan(buf_ + pos_, n);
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
    Clock::time_point started_;
    char buf_[16 * 1024];
    size_t pos_ = 0, end_ = 0;
    HeadScan head_;
};

/// The connection a request thread serves, for the calls the routes make about it.
struct Connection {
    DeadlineStream* stream = nullptr;
    std::string peer;
    int per_client = 0;
    std::chrono::milliseconds read_deadline{0};
    bool counted = false;  ///< counts toward its peer's cap
    bool refused = false;  ///< answered 503 for its peer's cap: closes after the reply
};

thread_local DeadlineStream* current_stream = nullptr;
thread_local Connection* current_connection = nullptr;

/// Open connections per peer address, and those of all peers but the service's own address.
class ClientCount {
  public:
    bool enter(const std::string& peer, int cap) {
        std::lock_guard lock(mu_);
        int& n = open_[peer];
        if (n >= cap) {
            if (n == 0) open_.erase(peer);
            return false;
        }
        ++n;
        return true;
    }
    void leave(const std::string& peer) {
        std::lock_guard lock(mu_);
        if (auto it = open_.find(peer); it != open_.end() && --it->second <= 0) open_.erase(it);
    }
    bool enter_foreign(int cap) {
        std::lock_guard lock(mu_);
        if (foreign_ >= cap) return false;
        ++foreign_;
        return true;
    }
    void leave_foreign() {
        std::lock_guard lock(mu_);
        --foreign_;
    }

  private:
    std::mutex mu_;
    std::map<std::string, int> open_;
    int foreign_ = 0;
};

ClientCount& client_count() {
    static ClientCount c;
    return c;
}

/// What a client may still send once its reply is out: read and dropped, so closing the socket
/// does not reset the connection (and the reply with it) while bytes are unread.
constexpr std::size_t kMaxDrainBytes = 104'857'600 + (1 << 20);
constexpr std::chrono::milliseconds kDrainTime{2000};

/// Half-closes, reads what the client still sends until it closes too (within the bounds
/// above), then closes. Only where bytes may be unread: a refused request, or one whose
/// body is still arriving; every other connection closes at once.
void close_socket(socket_t sock, bool refused = false) {
    char peek = 0;
    if (!refused && ::recv(sock, &peek, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return;
    }
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + kDrainTime;
    std::size_t drained = 0;
    char buf[16 * 1024];
    while (drained < kMaxDrainBytes && Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (!wait_for(sock, POLLIN, left)) break;
        const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(sock);
}

const char kBusyReply[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Retry-After: 1\r\nConnection: close\r\nContent-Length: 32\r\n\r\n"
    "{\"error\":\"Too many connections\"}";

}  // namespace

GuardedServer::GuardedServer(std::chrono::milliseconds read_deadline, int per_client,
                             std::string own_address, int foreign_cap)
    : read_deadline_(read_deadline),
      per_client_(per_client),
      own_address_(std::move(own_address)),
      foreign_cap_(foreign_cap) {}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const std::string peer = peer_of(sock);
    // Other addresses together leave threads for the page's own; a refusal is sent at once
    // (reading the request first would hold a thread) and the connection drained as it closes.
    const bool foreign = peer != own_address_;
    if (foreign && !client_count().enter_foreign(foreign_cap_)) {
        (void)!::send(sock, kBusyReply, sizeof kBusyReply - 1, MSG_NOSIGNAL);
        close_socket(sock, true);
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
    Connection conn;
    conn.stream = &strm;
    conn.peer = peer;
    conn.per_client = per_client_;
    conn.read_deadline = read_deadline_;
    const auto header_deadline = std::min(read_deadline_, milliseconds(kHeaderDeadline));
    while (svr_sock_ != INVALID_SOCKET && count > 0 && next_request()) {
        strm.start_request(header_deadline);
        bool connection_closed = false;
        current_stream = &strm;
        current_connection = &conn;
        ret = process_request(strm, count == 1, connection_closed, nullptr);
        current_stream = nullptr;
        current_connection = nullptr;
        if (!ret || connection_closed || conn.refused) break;
        --count;
    }
    close_socket(sock, conn.refused);
    if (conn.counted) client_count().leave(peer);
    if (foreign) client_count().leave_foreign();
    return ret;
}

bool request_headers_done() {
    Connection* conn = current_connection;
    if (!conn) return true;
    conn->stream->headers_done(conn->read_deadline);
    if (conn->counted) return true;
    if (!client_count().enter(conn->peer, conn->per_client)) {
        conn->refused = true;
        return false;
    }
    conn->counted = true;
    return true;
}

bool request_sent_blank(std::string_view name) {
    if (!current_stream) return false;
    const auto& blank = current_stream->blank_headers();
    return std::any_of(blank.begin(), blank.end(), [&](const std::string& b) {
        return b.size() == name.size() &&
               std::equal(b.begin(), b.end(), name.begin(), [](char x, char y) {
                   return x == std::tolower(static_cast<unsigned char>(y));
               });
    });
}

void request_read_done() {
    if (current_stream) current_stream->reading_done();
}

}  // namespace tintora::service
