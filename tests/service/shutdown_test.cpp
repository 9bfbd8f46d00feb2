// The service as its own process under load and at shutdown: every client gets a whole reply,
// and SIGTERM ends the process at once with nothing left behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/net.hpp"
#include "support/service_harness.hpp"
#include "support/service_suite.hpp"
#include "support/weave.hpp"

using namespace tintora;
using namespace tintora::test_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// `tintora serve` in a child process with a temporary folder of its own.
class ServiceProcess {
  public:
    ServiceProcess() : tmp_(fs::temp_directory_path() / ("tintora-stop-" + uuid_v4())), port_(free_port()) {
        fs::create_directories(tmp_);
        const std::string program = std::string(TINTORA_BINARY_DIR) + "/src/tintora";
        const std::string port = std::to_string(port_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("TMPDIR", tmp_.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "serve", "--port", port.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        httplib::Client cli("127.0.0.1", port_);
        for (int i = 0; i < 200 && !up_; ++i) {
            auto res = cli.Get("/api/alignment/modes");
            up_ = res && res->status == 200;
            if (!up_) std::this_thread::sleep_for(20ms);
        }
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }
    bool up() const { return up_; }
    int port() const { return port_; }
    const fs::path& tmp() const { return tmp_; }
    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", port_);
        cli.set_read_timeout(120);
        return cli;
    }

    /// Sends SIGTERM and waits for the process: its wait status and how long it took.
    std::pair<int, std::chrono::steady_clock::duration> terminate() {
        const auto start = std::chrono::steady_clock::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {status, std::chrono::steady_clock::now() - start};
    }

  private:
    fs::path tmp_;
    int port_;
    pid_t pid_ = -1;
    bool up_ = false;
};

/// Regular files anywhere below `dir`.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path().lexically_relative(dir).string());
    return out;
}

/// Waits until the progress record of `id` is at `stage` (or the work ended).
void wait_for_stage(int port, const std::string& id, const std::string& stage) {
    httplib::Client cli("127.0.0.1", port);
    for (int i = 0; i < 1000; ++i) {
        auto res = cli.Get("/api/progress/" + id);
        if (res && res->status == 200) {
            const Json p = Json::parse(res->body);
            if (p.value("stage", "") == stage || p.value("finished", false)) return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

class ShutdownTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto pair = make_weave_pair({160, 120});
        ref_ = new std::string(png_bytes(pair.ref));
        sample_ = new std::string(png_bytes(pair.sample));
    }
    static void TearDownTestSuite() {
        delete ref_;
        delete sample_;
    }
    static inline std::string* ref_ = nullptr;
    static inline std::string* sample_ = nullptr;
};

}  // namespace

TEST_F(ShutdownTest, SigtermDuringAnAnalysisAnswersStopsAndLeavesNothing) {
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceProcess service;
        ASSERT_TRUE(service.up());
        const std::string id = uuid_v4();
        auto form = pair_analysis_form(*ref_, *sample_, default_settings());
        form.push_back(text_part("progress_id", id));
        auto posted = std::async(std::launch::async, [&] {
            auto res = service.client().Post("/api/analyze", form);
            return res ? std::make_pair(res->status, res->body) : std::make_pair(-1, std::string());
        });
        wait_for_stage(service.port(), id, "colour");
        const auto [status, took] = service.terminate();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        // The grace is 1.8 s; a loaded (or sanitised) machine adds to the exit itself.
        EXPECT_LT(took, 3s);
        const auto [code, body] = posted.get();
        // Caught mid-way it is answered "Service stopping"; finished first, it has its reply;
        // still inside a long step when the grace ran out, its connection ends unanswered.
        EXPECT_TRUE(code == 503 || code == 200 || (code == -1 && took >= 1800ms))
            << code << ": " << body.substr(0, 200);
        if (code == 503) {
            EXPECT_EQ(body, R"({"error":"Service stopping"})");
        }
        if (code != 200) {
            EXPECT_EQ(files_below(service.tmp()), std::vector<std::string>{});
        }
    }
}

TEST_F(ShutdownTest, SigtermDuringABatchStopsItAndLeavesNothing) {
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceProcess service;
        ASSERT_TRUE(service.up());
        httplib::MultipartFormDataItems form = {file_part("ref_image", *ref_, "ref.png"),
                                                text_part("settings", default_settings())};
        for (int piece = 0; piece < 3; ++piece)
            form.push_back(file_part("sample_image", *sample_, "piece" + std::to_string(piece) + ".png"));
        auto started = service.client().Post("/api/batch", form);
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 202) << started->body;
        const auto [status, took] = service.terminate();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_LT(took, 3s);  // the 1.8 s grace, and a loaded machine
        EXPECT_EQ(files_below(service.tmp()), std::vector<std::string>{});
    }
}

TEST_F(ShutdownTest, FiftyClientsAtOnceEachGetAWholeReplyAndAllSucceedWithRetries) {
    ServiceProcess service;
    ASSERT_TRUE(service.up());
    // One raw request, built before the clients fork (a child of a threaded process should
    // only make system calls).
    const std::string boundary = "tintoraLoad";
    std::string body;
    auto part = [&](const std::string& name, const std::string& value, const char* file) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (file) body += std::string("; filename=\"") + file + "\"";
        body += "\r\n\r\n" + value + "\r\n";
    };
    const auto pair = make_weave_pair({96, 72});
    part("ref_image", png_bytes(pair.ref), "ref.png");
    part("sample_image", png_bytes(pair.sample), "sample.png");
    part("settings", default_settings(), nullptr);
    body += "--" + boundary + "--\r\n";
    const std::string request = "POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(service.port()) +
                                "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" +
                                boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const int port = service.port();
    // Each client writes with plain write(): a reset connection would kill it with SIGPIPE.
    // Exit 0: a 200 came (after as many 503s with Retry-After as it took); 2: anything else.
    auto client = [&]() -> int {
        ::signal(SIGPIPE, SIG_DFL);
        // Fifty analyses take their turns: a sanitised build on a busy machine needs minutes.
        for (int attempt = 0; attempt < 600; ++attempt) {
            const int fd = connect_loopback(port);
            if (fd < 0) return 3;
            for (size_t sent = 0; sent < request.size();) {
                const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
                if (n <= 0) break;  // refused early: the reply is read all the same
                sent += static_cast<size_t>(n);
            }
            char reply[4096];
            size_t got = 0;
            for (ssize_t n; got < sizeof reply - 1 && (n = ::read(fd, reply + got, sizeof reply - 1 - got)) > 0;)
                got += static_cast<size_t>(n);
            ::close(fd);
            reply[got] = '\0';
            if (got >= 12 && std::string_view(reply, 12) == "HTTP/1.1 200") return 0;
            if (got < 12 || std::string_view(reply, 12) != "HTTP/1.1 503") return 2;
            const char* retry = std::strstr(reply, "Retry-After: ");
            if (!retry) return 4;
            ::sleep(static_cast<unsigned>(std::atoi(retry + 13)));
        }
        return 5;
    };
    std::vector<pid_t> children;
    for (int i = 0; i < 50; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(client());
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "a client was killed by signal " << WTERMSIG(status);
        if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const auto [status, took] = service.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
