#include "common/ids.hpp"

#include <cstdint>
#include <cstdio>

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

}  // namespace tintora
