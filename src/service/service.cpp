#include "service/service.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/limits.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "history/history.hpp"
#include "storage/database_url.hpp"
#include "service/admission.hpp"
#include "service/batch_routes.hpp"
#include "service/guarded_server.hpp"
#include "service/history_hook.hpp"
#include "service/private_folder.hpp"
#include "service/progress.hpp"
#include "service/routes.hpp"

namespace tintora::service {

namespace fs = std::filesystem;

namespace {

/// The one running server, so stop_service() can reach it, and the upload folder it chose.
struct Running {
    std::mutex mu;
    httplib::Server* server = nullptr;
    int port = 0;
    fs::path folder;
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
            if (cv_.wait_for(lock, std::chrono::seconds(limits::kUploadSweepSeconds),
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

/// The names a browser on this machine may use for the service: a page served under any other
/// Host (a DNS-rebound name) is refused.
std::vector<std::string> own_hosts(const ServiceOptions& options) {
    const std::string port = ":" + std::to_string(options.port);
    std::vector<std::string> hosts = {"127.0.0.1" + port, "localhost" + port, "[::1]" + port};
    if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1")
        hosts.push_back(options.host + port);
    return hosts;
}

bool changes_state(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

/// Host must name this service; a request that changes something may only come from the
/// service's own pages (a browser sends Origin with every cross-site POST). A request with no
/// Origin comes from a program, not a page; an Origin sent empty names no page of ours.
bool request_allowed(const httplib::Request& req, const std::vector<std::string>& hosts) {
    const std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return false;
    if (!changes_state(req.method)) return true;
    if (!req.has_header("Origin")) return !request_sent_blank("Origin");
    const std::string origin = req.get_header_value("Origin");
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const std::string& h) { return origin == "http://" + h; });
}

/// False for a request with two Content-Length headers that disagree: which one a proxy or the
/// server believes decides where the next request starts.
bool one_content_length(const httplib::Request& req) {
    const auto [from, to] = req.headers.equal_range("Content-Length");
    for (auto it = from; it != to; ++it)
        if (it->second != from->second) return false;
    return true;
}

/// The start-up sweep of what earlier runs left, keeping the files of every session the history
/// has a row for (its downloads stay); a history that cannot be read keeps everything.
void sweep_earlier_runs(const fs::path& folder) {
    std::unique_ptr<history::Database> db;
    try {
        db = std::make_unique<history::Database>(storage::configured_target(history::default_folder()));
    } catch (const std::exception& e) {
        log_line(std::string("Error opening the history for the start-up sweep: ") + e.what());
    }
    sweep_leftovers(temp_dir(), folder, [&](const std::string& session) {
        try {
            return !db || db->get(session).has_value();
        } catch (const std::exception&) {
            return true;
        }
    });
}

}  // namespace

fs::path upload_folder() {
    {
        std::lock_guard lock(running().mu);
        if (!running().folder.empty()) return running().folder;
    }
    return temp_dir() / "textile_qc_uploads";
}

namespace {

/// Sets the folder for the running service and clears it again when the service ends.
class FolderInUse {
  public:
    explicit FolderInUse(fs::path folder) {
        std::lock_guard lock(running().mu);
        running().folder = std::move(folder);
    }
    ~FolderInUse() {
        std::lock_guard lock(running().mu);
        running().folder.clear();
    }
};

}  // namespace

bool run_service(const ServiceOptions& options, std::function<void()> on_listening) {
    tune_allocator();
    set_stopping(false);
    // Whatever the service writes (uploads, charts, reports, batches, the history database) is
    // its user's alone: folders 0700, files 0600.
    keep_files_private();
    fs::path folder;
    try {
        folder = make_private_folder(temp_dir() / "textile_qc_uploads");
    } catch (const std::exception& e) {
        log_line(std::string("ERROR: ") + e.what());
        return false;
    }
    if (!check_database_at_start()) return false;
    FolderInUse in_use(folder);
    cleanup_old_temp_files(folder);
    sweep_earlier_runs(folder);

    // The page comes from the address the service listens on (a browser on this machine).
    const std::string own_address = options.host == "localhost" ? "127.0.0.1" : options.host;
    GuardedServer server(options.read_deadline, limits::kMaxConnectionsPerClient, own_address,
                         limits::kServiceThreads - limits::kThreadsForOwnAddress);
    server.set_payload_max_length(limits::kMaxRequestBytes);
    // Called once a response is written: the memory an analysis freed goes back after its reply.
    server.set_logger([](const httplib::Request&, const httplib::Response&) { after_reply(); });
    // Analyses may overlap; give each connection a thread of its own within reason, and enough
    // of them that a few dawdling clients leave the rest of the service free.
    const unsigned threads =
        std::max<unsigned>(limits::kServiceThreads, std::thread::hardware_concurrency());
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second service share
    // a port that is already taken instead of failing to bind.
    server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::vector<std::string> hosts = own_hosts(options);
    // The service only ever talks over loopback, where compression buys nothing; Debian's
    // library build would otherwise answer browsers with Brotli at its slowest quality, which
    // turns a 3 MB preview reply from a fraction of a second into many seconds.
    server.set_pre_routing_handler([hosts](const httplib::Request& req, httplib::Response& res) {
        if (!request_headers_done()) {
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_header("Connection", "close");
            res.set_content(R"({"error":"Too many connections"})", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (stopping()) {
            res.status = 503;
            res.set_header("Connection", "close");
            res.set_content(R"({"error":"Service stopping"})", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!one_content_length(req)) {
            res.status = 400;
            res.set_header("Connection", "close");
            res.set_content(R"({"error":"Invalid Content-Length"})", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!request_allowed(req, hosts)) {
            res.status = 403;
            res.set_content(R"({"error": "Forbidden"})", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            request_read_done();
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
    // The request threads are joined by now; the batches still running are cut short and
    // joined too, so no thread of the service outlives it.
    set_stopping(true);
    stop_batches();
    // All of its work has ended: a service started after it begins afresh.
    set_stopping(false);
    return true;
}

int service_port() {
    std::lock_guard lock(running().mu);
    return running().port;
}

void stop_service() {
    // Running analyses and batches stop at their next stage instead of holding the shutdown
    // up; the requests still open are answered 503 "Service stopping".
    set_stopping(true);
    ProgressRegistry::instance().cancel_all();
    std::lock_guard lock(running().mu);
    httplib::Server* server = running().server;
    if (!server) return;
    // stop() only acts once the accept loop runs; wait briefly for it to start.
    for (int i = 0; i < 5000 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
}

}  // namespace tintora::service
