#pragma once
// Helpers for the desktop suites: a private X server, a lock that keeps desktop tests (which all
// want ports from 5199) from running side by side, held ports, screenshots and a child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"

namespace desktop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where screenshots go; look at them after a run.
inline fs::path screenshot_dir() {
    fs::path d = fs::path(TINTORA_BINARY_DIR) / "desktop-screenshots";
    fs::create_directories(d);
    return d;
}

// One Xvfb per test process, started on first use and ended when the process ends. The
// tests never borrow the caller's display, so screenshots show only the window under test.
class Xvfb {
  public:
    static const Xvfb& instance() {
        static Xvfb x;
        return x;
    }
    const std::string& display() const { return display_; }

  private:
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // No desktop session here: keep toolkit settings (the file chooser's) in memory.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid_ = -1;
    std::string display_;
};

// Serialises the desktop tests of parallel test processes.
class DesktopLock {
  public:
    DesktopLock() {
        fd_ = ::open("/tmp/tintora-desktop-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DesktopLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DesktopLock(const DesktopLock&) = delete;
    DesktopLock& operator=(const DesktopLock&) = delete;

  private:
    int fd_ = -1;
};

// Holds 127.0.0.1:port bound (not listening) so nobody else can bind it; -1 when it was taken.
class HeldPort {
  public:
    explicit HeldPort(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(HeldPort&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HeldPort(const HeldPort&) = delete;
    bool held() const { return fd_ >= 0; }
    void listen() const { ::listen(fd_, 4); }

  private:
    int fd_ = -1;
};

// Runs a command and returns its exit status (stdout and stderr to /dev/null).
inline int run_quiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The whole X screen as PNG.
inline fs::path screenshot(const std::string& name) {
    fs::path out = screenshot_dir() / (name + ".png");
    run_quiet("import -display " + Xvfb::instance().display() + " -window root '" + out.string() +
              "'");
    return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const fs::path& p) {
    return tintora::read_file(p).value_or("");
}

// A child program with stdout and stderr in files, killed (SIGTERM) when dropped.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const fs::path& out_dir) {
        out_ = out_dir / "stdout.txt";
        err_ = out_dir / "stderr.txt";
        pid_ = ::fork();
        if (pid_ == 0) {
            int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until stdout holds `text`; false when the child ended or the time ran out.
    bool wait_for_output(const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos) return true;
            if (exited()) return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The exit status once the child has ended within `timeout`, else -1.
    int wait_exit(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited()) return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128;
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    void stop() {
        if (pid_ > 0 && !exited()) {
            ::kill(pid_, SIGTERM);
            if (wait_exit(10s) < 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status_, 0);
            }
        }
        pid_ = -1;
    }

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

  private:
    bool exited() {
        if (done_) return true;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return done_;
    }
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
    fs::path out_, err_;
};

}  // namespace desktop_test
