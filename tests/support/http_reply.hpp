#pragma once
// Raw HTTP replies read off a socket by the suites and fuzz targets that speak to the service
// byte by byte (header only: the fuzz targets link no test support).
#include <string>

namespace tintora::test_support {

/// Whether `received` holds one whole reply: its head and as many body bytes as its
/// Content-Length says (a kept-alive connection stays open after it, so waiting for the close
/// would hang).
inline bool whole_reply(const std::string& received) {
    const auto head_end = received.find("\r\n\r\n");
    const auto length_at = received.find("Content-Length: ");
    return head_end != std::string::npos && length_at < head_end &&
           received.size() >= head_end + 4 + std::stoul(received.substr(length_at + 16));
}

}  // namespace tintora::test_support
