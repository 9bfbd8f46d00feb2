#pragma once
// Small pieces the benchmark programs share.

#include <cstring>
#include <fstream>
#include <string>

#include "common/net.hpp"

namespace tintora::bench {

/// A loopback port nobody listens on now (the kernel's pick); the service binds it right after.
inline int free_port() { return unused_loopback_port(); }

/// A figure of a process's status file in MB: `key` "VmHWM:" (high-water mark) or "VmRSS:"
/// (resident now); 0 when it is not there.
inline double status_mb_in(const std::string& status_file, const char* key) {
    std::ifstream in(status_file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0.0;
}
/// The same of this process.
inline double status_mb(const char* key) { return status_mb_in("/proc/self/status", key); }
/// The same of another process.
inline double status_mb_of(pid_t pid, const char* key) {
    return status_mb_in("/proc/" + std::to_string(pid) + "/status", key);
}
/// Starts a new high-water mark of this process from its current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tintora::bench
