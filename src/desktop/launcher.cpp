// Start-up: port, bridge, service thread, window with the splash page, then the desktop page
// once the service accepts connections, or the failure page.
#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/log.hpp"
#include "desktop/desktop.hpp"
#include "service/service.hpp"

namespace tintora::desktop {

namespace {

constexpr int kWidth = 1380;
constexpr int kHeight = 860;
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 700;
constexpr double kZoomStep = 1.1;
// After the window closes the service gets this long to stop before the process just ends.
constexpr std::chrono::seconds kStopGrace{5};

// What the service thread tells the window.
struct ServiceState {
    std::atomic<bool> listening{false};
    std::atomic<bool> ended{false};
};

// Lives as long as the window; callbacks that arrive later find `window` null and do nothing.
struct Session {
    LauncherOptions options;
    DesktopPaths paths;
    int port = 0;
    std::shared_ptr<ServiceState> service;
    std::shared_ptr<Workers> workers;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Page loading = Page::kSplash;
    gulong shown_handler = 0;
};

std::string base_url(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

void set_icon(GtkWindow* window, const DesktopPaths& paths) {
    const fs::path logo = paths.static_dir / "images" / "deslogo.png";
    for (const fs::path& icon : {paths.icon, logo}) {
        GError* error = nullptr;
        if (gtk_window_set_icon_from_file(window, icon.c_str(), &error)) return;
        log_line("WARNING: window icon " + icon.string() +
                 " not loaded: " + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    }
}

void zoom(WebKitWebView* view, double factor) {
    double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(view) * factor;
    webkit_web_view_set_zoom_level(view, std::clamp(level, 0.3, 5.0));
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* s = static_cast<Session*>(data);
    const bool ctrl = event->state & GDK_CONTROL_MASK;
    const bool shift = event->state & GDK_SHIFT_MASK;
    switch (event->keyval) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            if (!ctrl) return FALSE;
            zoom(s->view, kZoomStep);
            return TRUE;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            if (!ctrl) return FALSE;
            zoom(s->view, 1 / kZoomStep);
            return TRUE;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            if (!ctrl) return FALSE;
            zoom(s->view, 0);
            return TRUE;
        case GDK_KEY_F12:
        case GDK_KEY_I:
        case GDK_KEY_i:
            if (!s->options.dev || (event->keyval != GDK_KEY_F12 && !(ctrl && shift))) return FALSE;
            webkit_web_inspector_show(webkit_web_view_get_inspector(s->view));
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) dy = -1;
    if (event->direction == GDK_SCROLL_DOWN) dy = 1;
    if (event->direction == GDK_SCROLL_SMOOTH)
        gdk_event_get_scroll_deltas((GdkEvent*)event, nullptr, &dy);
    if (dy == 0) return FALSE;
    zoom(s->view, dy < 0 ? kZoomStep : 1 / kZoomStep);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    switch (s->loading) {
        case Page::kSplash:
            log_line("Splash page shown");
            break;
        case Page::kDesktop:
            log_line(std::string("Desktop page loaded: ") + (uri ? uri : ""));
            break;
        case Page::kFailure:
            log_line("Failure page shown: the service did not start");
            break;
    }
    if (s->options.on_page) s->options.on_page(s->loading, GTK_WINDOW(s->window), view);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log_line(std::string("WARNING: page ") + (uri ? uri : "") +
             " failed to load: " + (error ? error->message : "unknown error"));
    return FALSE;  // WebKit shows its own error page
}

// Links that ask for a new window (a report image "open full size") go to the user's browser;
// the window itself stays on the desktop page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"))) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
            log_line(std::string("WARNING: cannot open ") + uri + ": " +
                     (error ? error->message : "no browser"));
            if (error) g_error_free(error);
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Loads the page that the wait decided on; runs on the main loop.
void show_outcome(const std::shared_ptr<Session>& s, bool up) {
    if (!s->window) return;  // the window was closed while we waited
    if (up) {
        s->loading = Page::kDesktop;
        webkit_web_view_load_uri(s->view, (base_url(s->port) + "/desktop").c_str());
    } else {
        s->loading = Page::kFailure;
        webkit_web_view_load_html(s->view, failure_page_html().c_str(), nullptr);
    }
}

// The shown event: wait for the service on a thread of its own, so the window keeps drawing the
// splash page meanwhile.
gboolean on_shown(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto s = *static_cast<std::shared_ptr<Session>*>(data);
    g_signal_handler_disconnect(widget, s->shown_handler);
    s->workers->start([s] {
        const auto service = s->service;
        const auto workers = s->workers;
        // Connecting is not enough: when our service failed to bind, whatever else holds the
        // port would answer, and the window must not show another program's pages.
        bool up = wait_for_server(s->port, s->options.server_wait, [&] {
            return service->ended.load() || workers->closing();
        });
        up = up && service->listening.load();
        auto* held = new std::pair<std::shared_ptr<Session>, bool>(s, up);
        g_main_context_invoke(
            nullptr,
            [](gpointer d) -> gboolean {
                std::unique_ptr<std::pair<std::shared_ptr<Session>, bool>> p(
                    static_cast<std::pair<std::shared_ptr<Session>, bool>*>(d));
                show_outcome(p->first, p->second);
                return G_SOURCE_REMOVE;
            },
            held);
    });
    return FALSE;
}

std::thread start_service_thread(int port, std::shared_ptr<ServiceState> state,
                                 std::future<void>& finished) {
    std::promise<void> done;
    finished = done.get_future();
    return std::thread([port, state, done = std::move(done)]() mutable {
        try {
            service::ServiceOptions o;
            o.host = "127.0.0.1";
            o.port = port;
            if (!service::run_service(o, [state] { state->listening = true; })) {
                log_line("ERROR: the service could not listen on 127.0.0.1:" +
                         std::to_string(port));
            }
        } catch (const std::exception& e) {
            log_trace("ERROR: the service stopped", "start_service", e.what());
        }
        state->ended = true;
        done.set_value();
    });
}

}  // namespace

int run_launcher(const LauncherOptions& options) {
    // 1. The port, before anything else: without one there is nothing to show.
    const int port = find_free_port(options.first_port, kPortCount);
    log_line("Tintora Desktop: service at " + base_url(port));

    if (!gtk_init_check(nullptr, nullptr)) {
        throw std::runtime_error("cannot open a display for the window (try: tintora serve)");
    }

    auto s = std::make_shared<Session>();
    s->options = options;
    s->paths = desktop_paths(options.project_dir);
    s->port = port;
    s->service = std::make_shared<ServiceState>();
    s->workers = std::make_shared<Workers>();

    // 2. The bridge object, then the service thread.
    auto api =
        std::make_shared<Api>(port, s->paths.thesis_dir, options.save_dialog, s->paths.project_dir);
    api->set_closing([workers = s->workers] { return workers->closing(); });
    std::future<void> service_done;
    std::thread service_thread;
    if (options.start_service) service_thread = start_service_thread(port, s->service, service_done);

    // 3. The window on the splash page.
    s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(s->window);
    gtk_window_set_title(window, "Tintora Desktop");
    gtk_window_set_default_size(window, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_maximize(window);
    set_icon(window, s->paths);

    s->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(s->view);
    webkit_settings_set_enable_developer_extras(settings, options.dev);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);  // the splash logo
    attach_bridge(s->view, api, s->workers);
    api->set_window(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s->view));

    g_signal_connect(s->view, "load-changed", G_CALLBACK(on_load_changed), s.get());
    g_signal_connect(s->view, "load-failed", G_CALLBACK(on_load_failed), s.get());
    g_signal_connect(s->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), s.get());
    g_signal_connect(s->view, "scroll-event", G_CALLBACK(on_scroll), s.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* session = static_cast<Session*>(data);
                         session->window = nullptr;
                         gtk_main_quit();
                     }),
                     s.get());
    s->shown_handler = g_signal_connect_data(
        window, "map-event", G_CALLBACK(on_shown), new std::shared_ptr<Session>(s),
        [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Session>*>(d); },
        GConnectFlags(0));

    s->loading = Page::kSplash;
    webkit_web_view_load_uri(s->view, file_url(s->paths.splash_html).c_str());
    gtk_widget_show_all(s->window);

    // A terminal's Ctrl+C or a plain kill closes the window like its close button.
    auto close_window = +[](gpointer data) -> gboolean {
        auto* session = static_cast<Session*>(data);
        if (session->window) gtk_widget_destroy(session->window);
        return G_SOURCE_CONTINUE;
    };
    const guint on_int = g_unix_signal_add(SIGINT, close_window, s.get());
    const guint on_term = g_unix_signal_add(SIGTERM, close_window, s.get());

    // 4. The event loop, until the window is closed.
    gtk_main();
    g_source_remove(on_int);
    g_source_remove(on_term);

    if (s->window) gtk_widget_destroy(s->window);
    // Bridge calls and the wait give up; the stopping service ends the calls that talk to it.
    s->workers->close();
    const auto until = std::chrono::steady_clock::now() + kStopGrace;
    bool stopped = true;
    if (options.start_service) {
        service::stop_service();
        stopped = service_done.wait_until(until) == std::future_status::ready;
        if (stopped) service_thread.join();
    }
    stopped = stopped && s->workers->join(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::max(until - std::chrono::steady_clock::now(),
                                      std::chrono::steady_clock::duration::zero())));
    if (!stopped) {
        // No thread of ours may run on once this returns: the process ends here instead.
        log_line("WARNING: the service or a bridge call did not stop in time; ending the process");
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // What the threads handed to the main loop last (replies, the wait's outcome) is let go.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}

}  // namespace tintora::desktop
