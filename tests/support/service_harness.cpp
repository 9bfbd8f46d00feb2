/*
 * Runs the service on a background thread of the test process and hands out clients for it. The
 * constructor points TMPDIR at a fresh folder, then waits until the service reports ready; the
 * destructor stops it and puts TMPDIR back. Both TMPDIR and the stop call are process-wide, so two
 * runners must not overlap.
 */
#include "support/service_harness.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "common/ids.hpp"
#include "common/net.hpp"
#include "service/service.hpp"

namespace tintora::test_support {

namespace fs = std::filesystem;

int free_port() { return unused_loopback_port(); }

ServiceRunner::ServiceRunner(const Options& options) {
    // Stays empty when TMPDIR was unset, so the destructor can tell removing the variable from
    // restoring an empty value.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    temp_root_ = fs::temp_directory_path() / ("tintora-test-" + uuid_v4());
    fs::create_directories(temp_root_);
    ::setenv("TMPDIR", temp_root_.c_str(), 1);
    if (options.before_start) options.before_start(temp_root_);
    service::ServiceOptions service_options;
    service_options.host = "127.0.0.1";
    if (options.read_deadline.count() > 0) service_options.read_deadline = options.read_deadline;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        // A promise takes one value only, so each attempt needs its own.
        std::promise<bool> ready;
        auto started = ready.get_future();
        service_options.port = port_;
        thread_ = std::thread([service_options, &ready] {
            bool signalled = false;
            const bool ok = service::run_service(service_options, [&] {
                signalled = true;
                ready.set_value(true);
            });
            if (!signalled) ready.set_value(ok && false);
        });
        if (started.get()) return;
        thread_.join();  // the port was taken in between: try another
    }
    throw std::runtime_error("the service did not start");
}

ServiceRunner::~ServiceRunner() {
    // The thread has to finish before TMPDIR changes and the folder goes, since the service may
    // use both until then.
    service::stop_service();
    if (thread_.joinable()) thread_.join();
    if (old_tmpdir_) {
        ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(temp_root_, ec);
}

httplib::Client ServiceRunner::client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(300);
    cli.set_write_timeout(60);
    return cli;
}

httplib::MultipartFormData file_part(const std::string& name, const std::string& content,
                                     const std::string& filename) {
    return {name, content, filename, "application/octet-stream"};
}

httplib::MultipartFormData text_part(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}

}  // namespace tintora::test_support
