#pragma once
/// The HTTP server with guards against clients that hold connections without finishing their
/// requests: a short deadline for a request's line and headers and a longer one for the whole
/// request; a cap on the connections one client address may hold once its headers are in; a cap
/// on all connections from addresses other than the service's own, so the page (served to the
/// service's own address) always finds a thread. Every refusal is a whole HTTP reply, and a
/// connection is closed only after what the client still sends has been read (within bounds),
/// so the client sees the reply instead of a reset.
#include <chrono>
#include <string>
#include <string_view>

#include <httplib.h>

namespace tintora::service {

class GuardedServer : public httplib::Server {
  public:
    /// `read_deadline`: time from the first byte of a request to its last (its line and headers
    /// must be in within the header deadline, at most `read_deadline`); `per_client`: open
    /// connections allowed per peer address (more are answered 503); `own_address`: the address
    /// the page comes from, whose connections are never counted against `foreign_cap`, the
    /// connections allowed from all other addresses together.
    GuardedServer(std::chrono::milliseconds read_deadline, int per_client,
                  std::string own_address = "127.0.0.1", int foreign_cap = 48);

  private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds read_deadline_;
    int per_client_;
    std::string own_address_;
    int foreign_cap_;
};

/// Time a client has for a request's line and headers.
inline constexpr std::chrono::milliseconds kHeaderDeadline{5000};

/// Called by the pre-routing handler once a request's line and headers are in: the whole
/// request's deadline takes over from the header deadline, and the connection counts toward its
/// client's cap. False when the client already holds its cap: the request is to be answered 503
/// "Too many connections" (with Retry-After), and the connection closes after it.
bool request_headers_done();

/// True when the request being served sent header `name` (any case) with no value; the server
/// keeps no such header, so it looks as though it was never sent.
bool request_sent_blank(std::string_view name);

/// Called by a route once it has read its request's body whole: the deadline no longer runs
/// while the route works (an analysis may take minutes).
void request_read_done();

}  // namespace tintora::service
