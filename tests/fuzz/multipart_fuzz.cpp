// Posted bodies through the analysis route of a real service on a loopback port: the body is
// read, split as a multipart form and handed to the analysis as any client's would be. The
// reply must always be a whole HTTP reply with a JSON body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/json.hpp"
#include "service/multipart.hpp"
#include "service/service.hpp"
#include "../support/http_reply.hpp"

using namespace tintora;

namespace {

constexpr const char* kBoundary = "XyZ";
int g_port = 0;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string exchange(const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) __builtin_trap();
    // libFuzzer's time-out alarm interrupts system calls: EINTR is retried.
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (test_support::whole_reply(out)) break;
    }
    ::close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Uploads, scratch, history and settings all in a folder of this run's own (the service
    // records every analysis it answers), removed when the run ends.
    static const auto tmp = std::filesystem::temp_directory_path() /
                            ("tintora-fuzz-multipart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp / "data");
    std::filesystem::create_directories(tmp / "config");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::unsetenv("TINTORA_DATABASE_URL");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
    });
    g_port = free_port();
    std::promise<void> up;
    std::thread([&up] {
        service::ServiceOptions options;
        options.port = g_port;
        service::run_service(options, [&up] { up.set_value(); });
    }).detach();
    up.get_future().wait();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)service::parse_multipart(body, kBoundary);
    const std::string request = "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(g_port) +
                                "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                                "\r\nContent-Length: " + std::to_string(size) +
                                "\r\nConnection: close\r\n\r\n" + std::string(body);
    const std::string reply = exchange(request);
    const auto head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) __builtin_trap();
    const Json answer = Json::parse(reply.substr(head_end + 4), nullptr, false);
    if (!answer.is_object()) __builtin_trap();
    return 0;
}
