#pragma once
// The automation's HTTP calls to the local service.
#include <string>

#include "common/json.hpp"

namespace tintora::thesis {

/// GET 127.0.0.1:port + path; the body's bytes. Throws std::runtime_error on no connection, a
/// time-out or an error status ("HTTP Error <status>: <the service's error text>").
std::string fetch(int port, const std::string& path, int timeout_seconds);

/// POST of a body with its content type; the body of a 2xx reply, else throws as `fetch`.
std::string post(int port, const std::string& path, const std::string& body,
                 const std::string& content_type, int timeout_seconds);

/// Standard Base64 (with or without padding; no line breaks) to bytes; throws
/// std::invalid_argument on other characters.
std::string base64_decode(const std::string& text);

}  // namespace tintora::thesis
