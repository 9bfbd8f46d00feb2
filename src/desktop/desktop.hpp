#pragma once
/// The desktop launcher: finds a port, runs the analysis service on a background thread and
/// shows it in one native window (GTK 3 + WebKitGTK 4.1) with a small script bridge for what a
/// web page cannot do itself (saving a PDF through the native Save dialog, the thesis runs).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "common/paths.hpp"

namespace tintora::desktop {

namespace fs = std::filesystem;

/// First port the launcher tries; it tries kPortCount ports from there.
inline constexpr int kFirstPort = 5199;
inline constexpr int kPortCount = 100;
/// How long the window waits for the service before it shows the failure page.
inline constexpr std::chrono::milliseconds kServerWaitTimeout{30000};

/// The first port in [start, start + count) that binds on 127.0.0.1 (the probe socket is closed
/// again at once). Throws std::runtime_error("No free port found") when none binds.
int find_free_port(int start = kFirstPort, int count = kPortCount);

/// True once 127.0.0.1:port accepts a TCP connection (1 s per attempt, 0.3 s between attempts),
/// false when `timeout` has passed or `give_up` (checked before every attempt) says so.
bool wait_for_server(int port, std::chrono::milliseconds timeout = kServerWaitTimeout,
                     const std::function<bool()>& give_up = {});

/// Folders and files the launcher uses, inside the project folder (the thesis folder may lie in
/// the user's data folder).
struct DesktopPaths {
    fs::path project_dir;
    fs::path desktop_dir;  ///< "desktop"
    fs::path static_dir;   ///< "static"
    fs::path icon;         ///< "installer/tintora.ico" when it exists, else the logo
    fs::path splash_html;  ///< "desktop/splash.html"
    fs::path thesis_dir;   ///< where the test automation files its runs: "thesis" in a writable
                           ///< source tree, else "thesis" in the user's data folder
};

/// The launcher's paths for a project folder (default: the one `project_dir()` finds).
DesktopPaths desktop_paths(const fs::path& project = project_dir());

/// A local file as a file URL (absolute, percent-encoded).
std::string file_url(const fs::path& file);

/// The self-contained page shown when the service does not come up.
std::string failure_page_html();

/// True when "--dev" appears anywhere among the arguments (argv[0] excluded).
bool has_dev_switch(int argc, const char* const* argv);

/// What the native Save dialog is asked for.
struct SaveRequest {
    fs::path folder;           ///< "Documents" in the home folder when it exists, else home
    std::string default_name;  ///< the suggested file name
};

/// Answers a Save dialog: the chosen path, or nullopt when the user cancelled.
using SaveAnswer = std::function<void(std::optional<std::string>)>;

/// Shows a Save dialog on the window's main loop and calls `answer` once, on that loop. The
/// launcher uses the native chooser; tests put an answering function in its place.
using SaveDialog = std::function<void(GtkWindow* parent, const SaveRequest&, SaveAnswer answer)>;

/// The native chooser (GtkFileChooserNative) with the one filter "PDF Files (*.pdf)".
void native_save_dialog(GtkWindow* parent, const SaveRequest& request, SaveAnswer answer);

/// The threads the window starts for work that blocks (bridge calls, the wait for the service).
/// Once the window has closed no new one starts and the running ones are told to give up; all
/// are joined before the launcher returns, so none outlives it.
class Workers {
  public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();

    /// Runs `work` on a thread of its own; false, with nothing run, once closing.
    bool start(std::function<void()> work);
    /// From now on `closing()` is true and nothing new starts.
    void close();
    bool closing() const { return closing_.load(); }
    /// Waits up to `grace` for every thread to end, then joins those that did; false when one
    /// is still running (it is left alone: the caller ends the process instead).
    bool join(std::chrono::milliseconds grace);
    /// Threads started and not yet ended.
    int running() const;

  private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    void reap_locked();

    mutable std::mutex mu_;
    std::condition_variable ended_;
    std::atomic<bool> closing_{false};
    std::list<Entry> threads_;
};

/// The script bridge object. Its methods reply with records and never throw. They block (on
/// downloads, the dialog, the thesis run), so they run on worker threads, never on the window's
/// main loop; the dialog itself is moved onto the main loop.
class Api {
  public:
    /// `thesis_dir` is the folder the test automation writes; an empty dialog means the native one;
    /// `project` holds the ready-to-test pair (empty: the folder above `thesis_dir`).
    Api(int port, fs::path thesis_dir, SaveDialog dialog = {}, fs::path project = {});

    /// Stores the dialog's parent window; called once, before the window is shown.
    void set_window(GtkWindow* window);

    /// Once `closing` answers true a Save dialog still open counts as cancelled, so the call
    /// waiting for it ends; called once, before the window is shown.
    void set_closing(std::function<bool()> closing);

    int port() const { return port_; }

    /// Downloads the service path `url_path` (with its query) and saves it where the user says:
    /// {ok: true, path} | {ok: false, reason: "cancelled"} | {ok: false, reason: <failure>}.
    Json save_report(const std::string& url_path, const std::string& default_name) const;

    /// Runs the thesis test automation against this service, or replies
    /// {success: false, error: "Failed to run thesis tests: ..."}.
    Json run_thesis_tests(const Json& current_settings, const Json& current_region_data,
                          const Json& ref_file_info, const Json& sample_file_info) const;

    /// Deletes the thesis folder: {success: true, message} | {success: false, error}.
    Json delete_thesis_database() const;

    /// Calls the method named by message["method"] with the list message["args"]; an unknown
    /// method or malformed arguments give a failure record.
    Json dispatch(const Json& message) const;

  private:
    std::optional<std::string> ask_save_path(const SaveRequest& request) const;

    int port_;
    fs::path thesis_dir_;
    fs::path project_;
    SaveDialog dialog_;
    GtkWindow* window_ = nullptr;
    std::function<bool()> closing_;
};

/// Exposes `api` to the pages of `view` as window.tintora.<method>(...) returning promises of
/// the reply records. Only pages from the service (http://127.0.0.1:<port>/) and local files
/// reach it. Each call runs on one of `workers`; once they are closing a call is answered at
/// once with a failure record.
void attach_bridge(WebKitWebView* view, std::shared_ptr<const Api> api,
                   std::shared_ptr<Workers> workers);

/// Which page the window has finished loading.
enum class Page { kSplash, kDesktop, kFailure };

/// How the launcher runs. main() fills in `dev`; tests change the rest.
struct LauncherOptions {
    bool dev = false;  ///< developer tools ("--dev")
    fs::path project_dir = tintora::project_dir();
    int first_port = kFirstPort;
    bool start_service = true;  ///< false: nothing listens, so the failure page shows
    std::chrono::milliseconds server_wait = kServerWaitTimeout;
    SaveDialog save_dialog;  ///< empty: the native dialog
    /// Called on the main loop each time a page has finished loading.
    std::function<void(Page, GtkWindow*, WebKitWebView*)> on_page;
};

/// Runs the launcher until the window is closed: port, bridge, service thread, window, splash,
/// then "/desktop" or the failure page. Returns the process exit code. Throws
/// std::runtime_error("No free port found") before any window opens, and std::runtime_error when
/// there is no display.
int run_launcher(const LauncherOptions& options);

}  // namespace tintora::desktop
