#include "service/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace tintora::service {

namespace {

constexpr int kLitLen = 286;  // literal/length symbols: 0-255, end of block 256, lengths 257-285
constexpr int kEnd = 256;
constexpr int kMaxBits = 15;
constexpr int kMinRun = 3, kMaxRun = 258;

/// Length symbol, extra bit count and extra value of each match length 3..258.
struct LengthCode {
    std::uint16_t symbol;
    std::uint8_t extra_bits;
    std::uint8_t extra;
};

const std::array<LengthCode, kMaxRun + 1>& length_codes() {
    static const auto table = [] {
        static constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::array<LengthCode, kMaxRun + 1> t{};
        for (int code = 0; code < 29; ++code) {
            const int span = code == 28 ? 1 : (1 << bits[code]);
            for (int k = 0; k < span && base[code] + k <= kMaxRun; ++k) {
                // 258 has a symbol of its own (285); 227 + 31 under symbol 284 is not used.
                if (code == 27 && base[code] + k == kMaxRun) break;
                t[base[code] + k] = {static_cast<std::uint16_t>(257 + code),
                                     static_cast<std::uint8_t>(bits[code]),
                                     static_cast<std::uint8_t>(k)};
            }
        }
        return t;
    }();
    return table;
}

/// Code lengths of a Huffman code for `freq` (at most kMaxBits long; symbols of frequency 0
/// get none). Too long a code is avoided by flattening the frequencies and trying again.
std::array<std::uint8_t, kLitLen> code_lengths(std::array<std::uint32_t, kLitLen> freq) {
    std::array<std::uint8_t, kLitLen> len{};
    while (true) {
        struct Node {
            std::uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<std::uint64_t, int>;  // weight, node
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        for (int s = 0; s < kLitLen; ++s)
            if (freq[s]) {
                nodes.push_back({freq[s], -1 - s, 0});
                heap.push({freq[s], static_cast<int>(nodes.size()) - 1});
            }
        while (heap.size() > 1) {
            const Item a = heap.top();
            heap.pop();
            const Item b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            heap.push({a.first + b.first, static_cast<int>(nodes.size()) - 1});
        }
        // Depths from the root down (children always come before their parent).
        len.fill(0);
        std::vector<int> depth(nodes.size(), 0);
        int deepest = 0;
        for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
            const Node& n = nodes[static_cast<size_t>(i)];
            if (n.left < 0) {
                len[static_cast<size_t>(-1 - n.left)] = static_cast<std::uint8_t>(std::max(1, depth[i]));
                deepest = std::max(deepest, depth[i]);
                continue;
            }
            depth[static_cast<size_t>(n.left)] = depth[i] + 1;
            depth[static_cast<size_t>(n.right)] = depth[i] + 1;
        }
        if (deepest <= kMaxBits) return len;
        for (auto& f : freq)
            if (f) f = std::max<std::uint32_t>(1, f >> 1);
    }
}

/// Canonical codes of the lengths, bit-reversed for the least-significant-bit-first stream.
std::array<std::uint16_t, kLitLen> canonical_codes(const std::array<std::uint8_t, kLitLen>& len) {
    std::array<int, kMaxBits + 1> count{}, next{};
    for (auto l : len)
        if (l) ++count[l];
    int code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::array<std::uint16_t, kLitLen> out{};
    for (int s = 0; s < kLitLen; ++s) {
        const int l = len[s];
        if (!l) continue;
        int c = next[l]++, r = 0;
        for (int b = 0; b < l; ++b, c >>= 1) r = (r << 1) | (c & 1);
        out[s] = static_cast<std::uint16_t>(r);
    }
    return out;
}

/// Writes bits least significant first into a buffer made large enough beforehand.
class BitWriter {
  public:
    explicit BitWriter(std::uint8_t* at) : at_(at) {}
    /// `n` ≤ 32 bits.
    void put(std::uint64_t bits, int n) {
        acc_ |= bits << used_;
        used_ += n;
        if (used_ >= 32) {
            const auto low = static_cast<std::uint32_t>(acc_);
            const std::uint8_t le[4] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                                        static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24)};
            std::memcpy(at_, le, 4);
            at_ += 4;
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    /// Pads to a byte boundary; returns the end of what was written.
    std::uint8_t* align() {
        for (; used_ > 0; used_ -= 8, acc_ >>= 8) *at_++ = static_cast<std::uint8_t>(acc_);
        used_ = 0;
        acc_ = 0;
        return at_;
    }
    void byte(std::uint8_t b) { *at_++ = b; }

  private:
    std::uint8_t* at_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
};

}  // namespace

void run_deflate(const std::uint8_t* data, std::size_t size, bool last,
                 std::vector<std::uint8_t>& out) {
    const auto& lengths = length_codes();
    // Tokens: a literal byte (0-255) or 256 + a run length.
    std::vector<std::uint16_t> tokens;
    tokens.reserve(size);
    std::array<std::uint32_t, kLitLen> freq{};
    std::size_t i = 0;
    auto literal = [&](std::size_t at) {
        tokens.push_back(data[at]);
        ++freq[data[at]];
    };
    // A run starts where the byte before and the next three are equal: four bytes compared at
    // once keep the test cheap and well predicted on noisy data.
    if (size) literal(i++);
    while (i + 3 <= size) {
        std::uint32_t four;
        std::memcpy(&four, data + i - 1, 4);
        if (four != (four & 0xFFu) * 0x01010101u) {
            literal(i++);
            continue;
        }
        const std::uint8_t v = data[i - 1];
        const std::size_t limit = std::min(size, i + kMaxRun);
        std::size_t j = i + 3;
        while (j < limit && data[j] == v) ++j;
        const std::size_t run = j - i;
        tokens.push_back(static_cast<std::uint16_t>(256 + run));
        ++freq[lengths[run].symbol];
        i = j;
    }
    while (i < size) literal(i++);
    freq[kEnd] = 1;
    // Two used symbols at least, so that the code is complete.
    if (std::count_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f != 0; }) < 2) {
        freq[0] = std::max<std::uint32_t>(freq[0], 1);
        freq[1] = std::max<std::uint32_t>(freq[1], 1);
    }
    const auto len = code_lengths(freq);
    const auto code = canonical_codes(len);

    // Bits and bit count of every token: a literal's code, or a run's length code, its extra
    // bits and distance code 0 (one bit, 0).
    std::array<std::uint32_t, 256 + kMaxRun + 1> emit{};
    for (int t = 0; t < 256; ++t) emit[t] = code[t] | (std::uint32_t(len[t]) << 24);
    for (int run = kMinRun; run <= kMaxRun; ++run) {
        const LengthCode& lc = lengths[run];
        const int n = len[lc.symbol] + lc.extra_bits + 1;
        emit[256 + run] = (code[lc.symbol] | (std::uint32_t(lc.extra) << len[lc.symbol])) |
                          (std::uint32_t(n) << 24);
    }
    // The block's exact size, so that the buffer holds it without slack (a picture's bands are
    // all kept until they are joined).
    constexpr std::uint64_t kHeaderBits = 1 + 2 + 5 + 5 + 4 + 19 * 3 + (kLitLen + 2) * 4;
    std::uint64_t bits = kHeaderBits + len[kEnd];
    for (const std::uint16_t t : tokens) bits += emit[t] >> 24;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>((bits + 7) / 8) + (last ? 0 : 5));
    BitWriter w(out.data() + start);
    w.put(last ? 1 : 0, 1);
    // Block header: final flag, dynamic codes; 286 literal/length and 2 distance codes (one
    // used: distance 1); the code-length code gives each of the lengths 0-15 four bits.
    w.put(2, 2);
    w.put(kLitLen - 257, 5);
    w.put(2 - 1, 5);
    w.put(19 - 4, 4);
    static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int sym : order) w.put(sym >= 16 ? 0 : 4, 3);
    auto put_length = [&](int l) {
        // The 4-bit code of length l is l itself, sent most significant bit first.
        const int r = ((l & 1) << 3) | ((l & 2) << 1) | ((l & 4) >> 1) | ((l & 8) >> 3);
        w.put(static_cast<std::uint64_t>(r), 4);
    };
    for (int s = 0; s < kLitLen; ++s) put_length(len[s]);
    put_length(1);  // distance code 0 (distance 1)
    put_length(1);  // distance code 1, never sent
    for (const std::uint16_t t : tokens) {
        const std::uint32_t e = emit[t];
        w.put(e & 0xFFFFFFu, static_cast<int>(e >> 24));
    }
    w.put(code[kEnd], len[kEnd]);
    if (!last) {
        // An empty stored block ends the part on a byte boundary.
        w.put(0, 3);
        w.align();
        for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) w.byte(b);
    }
    out.resize(static_cast<std::size_t>(w.align() - out.data()));
}

}  // namespace tintora::service
