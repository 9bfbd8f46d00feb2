#include "common/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#ifdef TINTORA_THREAD_SANITIZER
#include <opencv2/core/utility.hpp>
#endif

namespace tintora {

namespace {

#ifdef TINTORA_THREAD_SANITIZER
// ThreadSanitizer cannot see how OpenCV's TBB workers hand their results back, so under it
// OpenCV runs its loops on the calling thread and what is checked is this program's threading.
// (This file is linked into every program and test.)
[[maybe_unused]] const bool kOpenCvSequential = [] {
    cv::setNumThreads(0);
    return true;
}();
#endif

struct StatusLine {
    std::mutex mu;
    std::string text;
    FILE* stream = stdout;  ///< the log's stream
    bool tty = ::isatty(STDOUT_FILENO) == 1;
};

StatusLine& status_line() {
    static StatusLine s;
    return s;
}


constexpr std::string_view kClearLine = "\r\033[K";

}  // namespace

void log_line(std::string_view line) {
    std::string s;
    auto& status = status_line();
    std::lock_guard lock(status.mu);
    if (!status.text.empty()) s += kClearLine;
    s += line;
    s += '\n';
    s += status.text;
    std::fwrite(s.data(), 1, s.size(), status.stream);
    std::fflush(status.stream);
}

void log_to_standard_error() {
    auto& status = status_line();
    std::lock_guard lock(status.mu);
    status.stream = stderr;
    status.tty = ::isatty(STDERR_FILENO) == 1;
}

bool status_line_enabled() {
    auto& status = status_line();
    std::lock_guard lock(status.mu);
    return status.tty;
}

void set_status_line(std::string_view text) {
    auto& status = status_line();
    std::lock_guard lock(status.mu);
    if (!status.tty) return;
    std::string s(kClearLine);
    s += text;
    status.text = text;
    std::fwrite(s.data(), 1, s.size(), status.stream);
    std::fflush(status.stream);
}

void log_trace(std::string_view headline, std::string_view where, std::string_view what) {
    std::string s(headline);
    s += "\nFailed in ";
    s += where;
    s += "\n";
    s += what;
    log_line(s);
}

}  // namespace tintora
