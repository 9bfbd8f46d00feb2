#pragma once
/// `tintora thesis` bound to this program's service: the thesis library itself needs no link
/// to the service, the program binds the two.
#include <string>
#include <vector>

#include "service/service.hpp"
#include "thesis/thesis.hpp"

namespace tintora::cli {

/// Runs `tintora thesis ...` with argv[0] the program and argv[1] "thesis".
inline int thesis_main(int argc, char** argv) {
    thesis::LocalService local{[](int port, std::function<void()> on_listening) {
                                   service::ServiceOptions options;
                                   options.host = "127.0.0.1";
                                   options.port = port;
                                   return service::run_service(options, std::move(on_listening));
                               },
                               [] { service::stop_service(); }};
    return thesis::thesis_command(std::vector<std::string>(argv + 2, argv + argc), local);
}

}  // namespace tintora::cli
