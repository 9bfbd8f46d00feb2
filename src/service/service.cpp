#include "service/service.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "service/admission.hpp"
#include "service/frame.hpp"
#include "service/routes.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// The one running server, so stop_service() can reach it.
struct Running {
    std::mutex mu;
    httplib::Server* server = nullptr;
    int port = 0;
};

Running& running() {
    static Running r;
    return r;
}

/// The hourly sweep of the upload folder; stops (and joins) when destroyed.
class CleanupScheduler {
  public:
    explicit CleanupScheduler(fs::path folder)
        : folder_(std::move(folder)), thread_([this] { loop(); }) {}
    ~CleanupScheduler() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    void loop() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            if (cv_.wait_for(lock, std::chrono::seconds(CLEANUP_INTERVAL_SECONDS),
                             [this] { return stop_; }))
                break;
            lock.unlock();
            cleanup_old_temp_files(folder_);
            lock.lock();
        }
    }

    fs::path folder_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

fs::path upload_folder() {
    return temp_dir() / "textile_qc_uploads";
}

bool run_service(const ServiceOptions& options, std::function<void()> on_listening) {
    tune_allocator();
    const fs::path folder = upload_folder();
    fs::create_directories(folder);
    cleanup_old_temp_files(folder);

    httplib::Server server;
    server.set_payload_max_length(kMaxRequestBytes);
    // Analyses may overlap; give each request a thread of its own within reason.
    const unsigned threads = std::max(16u, std::thread::hardware_concurrency());
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second service share
    // a port that is already taken instead of failing to bind.
    server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The service only ever talks over loopback, where compression buys nothing; Debian's
    // library build would otherwise answer browsers with Brotli at its slowest quality, which
    // turns a 3 MB preview reply from a fraction of a second into many seconds.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The request object is the server's own mutable one; only the route sees it as const.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    register_routes(server);

    if (!server.bind_to_port(options.host, options.port)) {
        log_line("ERROR: cannot listen on " + options.host + ":" + std::to_string(options.port));
        return false;
    }
    {
        std::lock_guard lock(running().mu);
        running().server = &server;
        running().port = options.port;
    }
    CleanupScheduler cleanup(folder);
    log_line("Tintora service on http://" + options.host + ":" + std::to_string(options.port) +
             "/");
    // The socket is bound and listening: connections queue from here on.
    if (on_listening) on_listening();
    server.listen_after_bind();
    {
        std::lock_guard lock(running().mu);
        running().server = nullptr;
        running().port = 0;
    }
    return true;
}

int service_port() {
    std::lock_guard lock(running().mu);
    return running().port;
}

void stop_service() {
    std::lock_guard lock(running().mu);
    httplib::Server* server = running().server;
    if (!server) return;
    // stop() only acts once the accept loop runs; wait briefly for it to start.
    for (int i = 0; i < 5000 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
}

}  // namespace tintora::service
