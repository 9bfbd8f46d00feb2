/*
 * Converts between bytes and Base64 text, three bytes against four characters. Encoding works on
 * whole groups and then pads the rest; decoding shifts six bits per character into a buffer and
 * emits a byte whenever eight are ready.
 */
#include "common/base64.hpp"

#include <stdexcept>

namespace tintora {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes remain: one gives two characters and "==", so "M" becomes "TQ=="; two give
    // three characters and "=".
    if (i < bytes.size()) {
        unsigned v = byte(i) << 16;
        if (i + 1 < bytes.size()) v |= byte(i + 1) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text, Base64Blanks blanks) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (blanks == Base64Blanks::Reject &&
                text.find_first_not_of('=', i) != std::string_view::npos) {
                throw std::invalid_argument("Base64 padding inside the text");
            }
            break;
        }
        if (blanks == Base64Blanks::Skip && (c == ' ' || c == '\n' || c == '\r' || c == '\t'))
            continue;
        const int v = value(c);
        if (v < 0) throw std::invalid_argument("not Base64 text");
        // Old bits fall off the top of the unsigned buffer harmlessly, since at most 12 low bits
        // are still needed.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Bits short of a byte are dropped: "TQ" carries 12, of which 8 make "M" and 4 are filler, so
    // missing padding does not matter.
    return out;
}

}  // namespace tintora
