#pragma once
// Small pieces the benchmark programs share.

#include <cstring>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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
/// A twill-like weave of at least `size` plus two tiles each way, with a little noise drawn from
/// `seed`; the benches cut their pictures out of it at small shifts.
inline cv::Mat weave(cv::Size size, uint64_t seed) {
    cv::Mat tile(32, 32, CV_8UC3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            tile.at<cv::Vec3b>(y, x) =
                ((x / 8 + y / 8) % 4) < 2 ? cv::Vec3b(150, 70, 40) : cv::Vec3b(60, 110, 190);
    cv::Mat big;
    cv::repeat(tile, size.height / 32 + 2, size.width / 32 + 2, big);
    cv::Mat noise(big.size(), CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
    big += noise;
    cv::GaussianBlur(big, big, cv::Size(3, 3), 0.8);
    return big;
}

/// Starts a new high-water mark of this process from its current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tintora::bench
