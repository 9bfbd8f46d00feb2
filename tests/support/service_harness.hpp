#pragma once
/// Runs the real service on a free loopback port for a test, with its own temporary folder (so
/// its upload folder is private to the test program), and posts multipart forms to it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tintora::test_support {

/// A free TCP port on 127.0.0.1 (bound once and released).
int free_port();

/// Starts the service in the constructor (TMPDIR set to a fresh folder first) and stops it in
/// the destructor. One at a time per process.
class ServiceRunner {
  public:
    struct Options {
        /// The service's deadline for reading one request; 0 keeps the service's own.
        std::chrono::milliseconds read_deadline{0};
        /// Runs on the fresh temporary folder before the service starts.
        std::function<void(const std::filesystem::path&)> before_start;
    };
    ServiceRunner() : ServiceRunner(Options{}) {}
    explicit ServiceRunner(const Options& options);
    ~ServiceRunner();
    ServiceRunner(const ServiceRunner&) = delete;
    ServiceRunner& operator=(const ServiceRunner&) = delete;

    int port() const { return port_; }
    /// The private temporary folder ($TMPDIR of the service).
    const std::filesystem::path& temp_root() const { return temp_root_; }
    /// A client for the service with generous time-outs.
    httplib::Client client() const;

  private:
    int port_ = 0;
    std::filesystem::path temp_root_;
    std::optional<std::string> old_tmpdir_;
    std::thread thread_;
};

/// A file part of a multipart form.
httplib::MultipartFormData file_part(const std::string& name, const std::string& content,
                                     const std::string& filename = "image.png");
/// A text part of a multipart form.
httplib::MultipartFormData text_part(const std::string& name, const std::string& value);

}  // namespace tintora::test_support
