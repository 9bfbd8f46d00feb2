#include "thesis/http.hpp"

#include <httplib.h>

#include <stdexcept>

namespace tintora::thesis {

namespace {

httplib::Client client(int port, int timeout_seconds) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(timeout_seconds, 0);
    c.set_read_timeout(timeout_seconds, 0);
    c.set_write_timeout(timeout_seconds, 0);
    return c;
}

std::string checked_body(const httplib::Result& res, int port) {
    if (!res) {
        throw std::runtime_error("no reply from the service at 127.0.0.1:" + std::to_string(port) +
                                 ": " + httplib::to_string(res.error()));
    }
    if (res->status < 200 || res->status >= 300) {
        std::string text = "HTTP Error " + std::to_string(res->status);
        Json j = Json::parse(res->body, nullptr, false);
        if (j.is_object() && j.contains("error") && j["error"].is_string()) {
            text += ": " + j["error"].get<std::string>();
        }
        throw std::runtime_error(text);
    }
    return res->body;
}

}  // namespace

std::string fetch(int port, const std::string& path, int timeout_seconds) {
    auto c = client(port, timeout_seconds);
    return checked_body(c.Get(path), port);
}

std::string post(int port, const std::string& path, const std::string& body,
                 const std::string& content_type, int timeout_seconds) {
    auto c = client(port, timeout_seconds);
    return checked_body(c.Post(path, body, content_type), port);
}

std::string base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (text.find_first_not_of('=', i) != std::string::npos) {
                throw std::invalid_argument("Base64 padding inside the text");
            }
            break;
        }
        const int v = value(c);
        if (v < 0) throw std::invalid_argument("not Base64 text");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace tintora::thesis
