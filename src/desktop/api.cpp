// The script bridge object: saving reports, the thesis runs and deleting their folder.
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/untrusted.hpp"
#include "desktop/desktop.hpp"
#include "thesis/thesis.hpp"

namespace tintora::desktop {

namespace {

constexpr time_t kConnectSeconds = 10;
// Reports are already written when the page asks for them; a long read only covers a busy disk.
constexpr time_t kReadSeconds = 120;

// A temporary "*.pdf" file that is removed when it goes out of scope, whatever happened.
class TempPdf {
  public:
    TempPdf() {
        std::string pattern = (temp_dir() / "tintora_report_XXXXXX.pdf").string();
        // The 4 is the length of ".pdf", which tells mkstemps where the six X characters end. It
        // creates the file and writes the final name into pattern, so path_ can be set only
        // afterwards.
        fd_ = ::mkstemps(pattern.data(), 4);
        if (fd_ < 0) throw std::runtime_error("cannot create a temporary file: " + errno_text());
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        path_ = pattern;
    }
    ~TempPdf() {
        // After a successful close() fd_ is -1 and only the removal is left to do; on an early
        // exit the descriptor is still open and is closed here.
        if (fd_ >= 0) ::close(fd_);
        std::error_code ec;
        fs::remove(path_, ec);  // a failure to remove is ignored, as is a file already gone
    }
    TempPdf(const TempPdf&) = delete;
    TempPdf& operator=(const TempPdf&) = delete;

    const fs::path& path() const { return path_; }

    void write(const char* data, size_t size) {
        while (size > 0) {
            // A write may take fewer bytes than offered: if 4096 of 10000 are accepted, the loop
            // goes on with the remaining 5904. An interrupted call is simply repeated.
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw std::runtime_error("cannot write " + path_.string() + ": " + errno_text());
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    // Closes before the file is copied, so that an error reported only at closing still fails the
    // save. fd_ becomes -1 even on failure, which keeps the destructor from closing the same
    // number again.
    void close() {
        if (fd_ >= 0 && ::close(fd_) != 0) {
            fd_ = -1;
            throw std::runtime_error("cannot write " + path_.string() + ": " + errno_text());
        }
        fd_ = -1;
    }

  private:
    static std::string errno_text() { return std::strerror(errno); }

    int fd_ = -1;
    fs::path path_;
};

// The service's own error text when the body is its {"error": ...} record.
std::string error_body_text(const std::string& body) {
    Json j = parse_posted_json_or_discarded(body);
    // A discarded value is not an object, so a body that is not JSON, or was cut off, gives an
    // empty text and the caller reports the status alone.
    if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"];
    return {};
}

// Streams the body straight into the temporary file instead of holding the report in memory. The
// first callback notes the status before any content arrives, and the second uses it to keep an
// error page out of the PDF. Every failure is thrown, for save_report to turn into a record.
void download(int port, const std::string& url_path, TempPdf& into) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(kConnectSeconds, 0);
    client.set_read_timeout(kReadSeconds, 0);
    std::string error_body;
    int status = 0;
    auto res = client.Get(
        url_path,
        [&](const httplib::Response& r) {
            // Returning true even for an error status lets the body be read; false would cancel
            // the request, and the service's own explanation would be lost.
            status = r.status;
            return true;
        },
        [&](const char* data, size_t size) {
            if (status == 200) {
                into.write(data, size);
            } else if (error_body.size() < 64 * 1024) {
                error_body.append(data, size);
            }
            return true;
        });
    if (!res) {
        throw std::runtime_error("cannot reach the service at 127.0.0.1:" + std::to_string(port) +
                                 ": " + httplib::to_string(res.error()));
    }
    if (res->status != 200) {
        std::string text = "HTTP Error " + std::to_string(res->status);
        if (std::string why = error_body_text(error_body); !why.empty()) text += ": " + why;
        throw std::runtime_error(text);
    }
    into.close();
}

fs::path dialog_folder() {
    const char* home = g_get_home_dir();
    fs::path h = home ? fs::path(home) : fs::path("/");
    // With an error code, a Documents folder that is missing or cannot be examined counts as
    // absent instead of throwing, and the home folder is used.
    std::error_code ec;
    return fs::is_directory(h / "Documents", ec) ? h / "Documents" : h;
}

// Throws for a missing or non-text argument; dispatch turns the exception into a refusal record
// naming the argument.
Json text_arg(const Json& args, size_t i, const char* name) {
    if (!args.is_array() || i >= args.size() || !args[i].is_string()) {
        throw std::invalid_argument(std::string(name) + " must be a text");
    }
    return args[i];
}

Json any_arg(const Json& args, size_t i) {
    return args.is_array() && i < args.size() ? args[i] : Json();
}

}  // namespace

// Without a project folder the parent of the thesis folder is used: /a/b gives /a. That default
// reads the member thesis_dir_, since the parameter has been moved from, so thesis_dir_ must be
// declared before project_ in the class.
Api::Api(int port, fs::path thesis_dir, SaveDialog dialog, fs::path project)
    : port_(port),
      thesis_dir_(std::move(thesis_dir)),
      project_(project.empty() ? thesis_dir_.parent_path() : std::move(project)),
      dialog_(std::move(dialog)) {
    if (!dialog_) dialog_ = native_save_dialog;
}

void Api::set_window(GtkWindow* window) {
    window_ = window;
}

// The function is called from the main loop and from the thread waiting in ask_save_path, so it
// must work from either.
void Api::set_closing(std::function<bool()> closing) {
    closing_ = std::move(closing);
}

// Posts the request to the main loop and blocks the calling thread on a future until the dialog
// answers or the window closes. An empty result means that no path was chosen.
std::optional<std::string> Api::ask_save_path(const SaveRequest& request) const {
    // The dialog belongs to the main loop; waiting for it there would freeze the window.
    if (g_main_context_is_owner(g_main_context_default())) {
        throw std::logic_error("save_report must not run on the window's main loop");
    }
    // Shared by the waiting thread and the main loop, either of which may finish first. The
    // answered flag guards the promise, because setting a promise twice throws.
    struct Call {
        SaveDialog dialog;
        GtkWindow* parent;
        SaveRequest request;
        std::function<bool()> closing;
        std::promise<std::optional<std::string>> answer;
        bool answered = false;
    };
    auto call = std::make_shared<Call>(Call{dialog_, window_, request, closing_, {}, false});
    auto answer = call->answer.get_future();
    // GLib carries only a raw pointer, so a shared_ptr on the heap holds a reference for the
    // callback; the destroy function passed last deletes it.
    auto* held = new std::shared_ptr<Call>(call);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // This copy, captured by the dialog's answer function, keeps the call alive after held
            // is deleted, since a dialog may answer long after this callback has returned.
            auto c = *static_cast<std::shared_ptr<Call>*>(data);
            if (c->closing && c->closing()) {  // the parent window is gone
                c->answered = true;
                c->answer.set_value(std::nullopt);
                return G_SOURCE_REMOVE;
            }
            try {
                c->dialog(c->parent, c->request, [c](std::optional<std::string> path) {
                    if (c->answered) return;
                    c->answered = true;
                    c->answer.set_value(std::move(path));
                });
            } catch (...) {
                // An exception must not pass through GLib's C code. It is stored in the promise,
                // and answer.get() rethrows it on the waiting thread.
                if (!c->answered) {
                    c->answered = true;
                    c->answer.set_exception(std::current_exception());
                }
            }
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    // A window that closes with its dialog open never answers it.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (closing_ && closing_()) return std::nullopt;
    return answer.get();
}

// Downloads first and asks for a place second, so a failed download is reported without a dialog.
// The temporary file goes away on every path out, and failures come back as a record with a
// reason, not as exceptions.
Json Api::save_report(const std::string& url_path, const std::string& default_name) const {
    try {
        // Only a path on this service: text such as "@host/..." must never become another host.
        if (url_path.empty() || url_path.front() != '/') {
            throw std::invalid_argument("not a service path: " + url_path);
        }
        TempPdf temp;
        download(port_, url_path, temp);
        std::optional<std::string> chosen = ask_save_path({dialog_folder(), default_name});
        // An empty path is treated like a dismissed dialog; the page receives the reason
        // "cancelled" and nothing is copied.
        if (!chosen || chosen->empty()) return Json{{"ok", false}, {"reason", "cancelled"}};
        copy_with_times(temp.path(), *chosen);
        follow_user_umask(*chosen);
        return Json{{"ok", true}, {"path", *chosen}};
    } catch (const std::exception& e) {
        log_trace("ERROR: save_report failed", "save_report", e.what());
        return Json{{"ok", false}, {"reason", e.what()}};
    }
}

Json Api::run_thesis_tests(const Json& current_settings, const Json& current_region_data,
                           const Json& ref_file_info, const Json& sample_file_info) const {
    try {
        return thesis::run_thesis_tests(port_, current_settings, current_region_data, ref_file_info,
                                        sample_file_info, project_);
    } catch (const std::exception& e) {
        log_trace("ERROR: run_thesis_tests failed", "run_thesis_tests", e.what());
        return Json{{"success", false},
                    {"error", std::string("Failed to run thesis tests: ") + e.what()}};
    }
}

Json Api::delete_thesis_database() const {
    try {
        // A folder that is already absent counts as success, so deleting twice is not an error for
        // the page.
        if (!fs::exists(thesis_dir_)) {
            return Json{{"success", true}, {"message", "Thesis database folder does not exist"}};
        }
        fs::remove_all(thesis_dir_);
        return Json{{"success", true}, {"message", "Thesis database deleted successfully"}};
    } catch (const std::exception& e) {
        log_trace("ERROR: delete_thesis_database failed", "delete_thesis_database", e.what());
        return Json{{"success", false},
                    {"error", std::string("Failed to delete thesis database: ") + e.what()}};
    }
}

// Maps a message to a method and always aims to reply with a record. A message that is no object,
// or has no text under "method", leaves the name empty and ends in the "unknown bridge method"
// reply.
Json Api::dispatch(const Json& message) const {
    const std::string method =
        message.is_object() && message.contains("method") && message["method"].is_string()
            ? message["method"].get<std::string>()
            : std::string();
    const Json args = message.is_object() && message.contains("args") ? message["args"] : Json();
    if (method == "save_report") {
        // The arguments are checked outside save_report's own try block, so their exceptions are
        // caught here and given the same ok/reason shape.
        try {
            const std::string url_path = text_arg(args, 0, "url_path");
            const std::string default_name = text_arg(args, 1, "default_name");
            return save_report(url_path, default_name);
        } catch (const std::exception& e) {
            return Json{{"ok", false}, {"reason", e.what()}};
        }
    }
    if (method == "run_thesis_tests") {
        return run_thesis_tests(any_arg(args, 0), any_arg(args, 1), any_arg(args, 2),
                                any_arg(args, 3));
    }
    if (method == "delete_thesis_database") return delete_thesis_database();
    return Json{{"success", false}, {"error", "unknown bridge method: " + method}};
}

}  // namespace tintora::desktop
