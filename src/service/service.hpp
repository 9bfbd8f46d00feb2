#pragma once
/// The analysis service: the HTTP server on the loopback address, its upload folder and the
/// hourly cleanup of that folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/limits.hpp"

namespace tintora::service {

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8080;
    /// Time a client has to send one whole request (headers and body).
    std::chrono::milliseconds read_deadline{limits::kRequestReadSeconds * 1000};
};

/// Runs the service until stop_service(): creates the upload folder, sweeps it once, starts the
/// hourly cleanup thread and listens. `on_listening` is called once the socket accepts
/// connections. Blocking; returns false when the address cannot be bound. One service per
/// process at a time.
bool run_service(const ServiceOptions&, std::function<void()> on_listening = {});

/// The port the running service listens on (0 when none runs): work that calls the service
/// back over HTTP, such as a thesis run, needs it.
int service_port();

/// Asks the running service (if any) to stop; run_service then returns.
void stop_service();

/// The folder "textile_qc_uploads" in the system's temporary folder, where every file the
/// service serves for an analysis lives; while a service runs, the private folder it chose
/// (a per-user one beside it when that folder is not this user's own).
std::filesystem::path upload_folder();

}  // namespace tintora::service
