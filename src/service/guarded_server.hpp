#pragma once
/// The HTTP server with two guards against clients that hold connections without finishing
/// their requests: a deadline for reading one whole request (headers and body) and a cap on the
/// connections one client address may hold open at once.
#include <chrono>

#include <httplib.h>

namespace tintora::service {

class GuardedServer : public httplib::Server {
  public:
    /// `read_deadline`: time from the first byte of a request to its last; `per_client`: open
    /// connections allowed per peer address (more are answered 503 and closed).
    GuardedServer(std::chrono::milliseconds read_deadline, int per_client);

  private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds read_deadline_;
    int per_client_;
};

/// Called by a route once it has read its request's body whole: the deadline no longer runs
/// while the route works (an analysis may take minutes).
void request_read_done();

}  // namespace tintora::service
