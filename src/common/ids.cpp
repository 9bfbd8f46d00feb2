#include "common/ids.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace tintora {

std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }());
    return rng;
}

unsigned long long entropy_seed() {
    std::random_device rd;
    const unsigned long long hi = rd(), lo = rd();
    return ((hi << 32) | lo) & kMaxSamplingSeed;
}

int uniform_int(std::mt19937_64& rng, int a, int b) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(b) - a) + 1;
    // The largest multiple of span below 2^64: draws above it would favour small values.
    const uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
    uint64_t x = rng();
    while (x > limit) x = rng();
    return static_cast<int>(static_cast<int64_t>(a) + static_cast<int64_t>(x % span));
}

std::string uuid_v4() {
    std::random_device rd;  // the system's entropy source: ids must not repeat across processes
    uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        uint32_t r = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

namespace {

/// The number a taken ID holds after `base`: 1 for `base` itself, n for `base` + "_n", 0 for
/// anything else.
int suffix_number(const std::string& id, const std::string& base) {
    if (id == base) return 1;
    if (id.size() <= base.size() + 1 || id.compare(0, base.size(), base) != 0 ||
        id[base.size()] != '_')
        return 0;
    int n = 0;
    for (size_t i = base.size() + 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9' || n > 100000000) return 0;
        n = n * 10 + (id[i] - '0');
    }
    return n;
}

}  // namespace

std::string claim_report_id(const std::string& base, const std::vector<std::string>& taken) {
    // The one piece of process-wide state: IDs name files offered for saving, so analyses on
    // different request threads must not share one. Bases of past seconds are forgotten after a
    // minute (the history still knows those that were kept).
    using Clock = std::chrono::steady_clock;
    struct Claimed {
        int last = 0;
        Clock::time_point at;
    };
    static std::mutex lock;
    static std::map<std::string, Claimed> claimed;
    int highest = 0;
    for (const std::string& id : taken) highest = std::max(highest, suffix_number(id, base));
    const auto now = Clock::now();
    const std::lock_guard<std::mutex> guard(lock);
    for (auto it = claimed.begin(); it != claimed.end();)
        it = now - it->second.at > std::chrono::minutes(1) && it->first != base ? claimed.erase(it)
                                                                               : std::next(it);
    Claimed& mine = claimed[base];
    mine.last = std::max(mine.last, highest) + 1;
    mine.at = now;
    return mine.last == 1 ? base : base + "_" + std::to_string(mine.last);
}

}  // namespace tintora
