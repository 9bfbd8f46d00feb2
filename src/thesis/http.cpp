#include "thesis/http.hpp"

#include "common/base64.hpp"
#include "common/untrusted.hpp"

#include <httplib.h>

#include <stdexcept>

namespace tintora::thesis {

namespace {

httplib::Client client(int port, int timeout_seconds) {
    httplib::Client c("127.0.0.1", port);
    // The limit holds for connecting, reading and writing separately, so a whole call can outlast
    // it.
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
        // A body that is not a JSON object with a string "error" leaves just the status, as in
        // "HTTP Error 502".
        Json j = parse_posted_json_or_discarded(res->body);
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
    // The outer namespace has to be named: unqualified, this would call itself without end.
    return tintora::base64_decode(text);
}

}  // namespace tintora::thesis
