// The launcher's window in this process, under a private X server, against the real service:
// the desktop page and the script bridge called from page script, and the failure page. The
// only stand-in is the Save dialog, answered by the test through the launcher's dialog seam.
#include <httplib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <deque>

#include "common/base64.hpp"
#include "desktop/desktop.hpp"
#include "desktop_support.hpp"
#include "support/weave.hpp"

using namespace tintora::desktop;
using namespace desktop_test;
using tintora::Json;

namespace {

// A private temporary folder for this process (the bridge's download files, the service's
// upload folder), set before any thread starts so the "no file left behind" check sees only us.
struct PrivateTemp {
    fs::path dir;
    PrivateTemp() {
        dir = fs::temp_directory_path() / ("tintora-desktop-tmp-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~PrivateTemp() {
        // The error_code form keeps a failed removal from throwing out of a destructor that runs
        // while the process exits.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
// Built during static initialisation, before any test body runs. kTempDir refers to a member of
// this object and has to stay below it, because objects in one source file are initialised in the
// order they are written.
const PrivateTemp kPrivateTemp;
const fs::path& kTempDir = kPrivateTemp.dir;

// Limits both the watchdog inside a running launcher and the wait for the launcher that the
// closing test runs in a forked process.
constexpr std::chrono::seconds kTestTimeout{180};

// What the page's settings panel sends, reduced to the bounds the analysis needs.
constexpr const char* kSettings = R"({"report_lang":"en","thresholds":{"pass":2.0,"conditional":5.0,
    "Structural SSIM":{"pass":85.0,"conditional":70.0},"Gradient Similarity":{"pass":85.0,"conditional":70.0},
    "Phase Correlation":{"pass":85.0,"conditional":70.0},"Structural Match":{"pass":85.0,"conditional":70.0}}})";

// A project folder of the test's own (splash page, a logo and no icon file, a thesis folder),
// so deleting the thesis folder touches nothing real.
fs::path make_project(const std::string& name) {
    fs::path p = kTempDir / name;
    fs::create_directories(p / "desktop");
    fs::create_directories(p / "static" / "images");
    fs::create_directories(p / "installer");
    fs::copy_file(fs::path(TINTORA_SOURCE_DIR) / "desktop" / "splash.html",
                  p / "desktop" / "splash.html");
    // cv::Mat takes rows before columns, so the logo is 64 pixels wide and 48 high. The bridge
    // test recognises it as the window icon by that width of 64.
    cv::Mat logo(48, 64, CV_8UC3, cv::Scalar(200, 90, 40));
    cv::imwrite((p / "static" / "images" / "deslogo.png").string(), logo);
    const fs::path ready = p / "static" / "READYTOTEST";
    fs::create_directories(ready);
    // This pair has another size than the one the loaded-pair test puts into the window, and its
    // files have other names, so the two cannot be confused in the results.
    tintora::test_support::WeavePair pair = tintora::test_support::make_weave_pair({240, 240});
    cv::imwrite((ready / "1.png").string(), pair.ref);
    cv::imwrite((ready / "2.png").string(), pair.sample);
    return p;
}

// Looks only at the top level of the private temporary folder, for names that begin with the
// download prefix. An empty result after a save means the call removed its temporary file, whether
// the dialog was answered or cancelled.
std::vector<fs::path> leftover_downloads() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(kTempDir)) {
        if (e.path().filename().string().rfind("tintora_report_", 0) == 0)
            found.push_back(e.path());
    }
    return found;
}

// Runs `body` (an async function body) in the page and hands its result text to `done`.
void run_page_script(WebKitWebView* view, const std::string& body,
                     std::function<void(std::string)> done) {
    // The callback fires from the main loop long after this function has returned, so the handler
    // needs a heap copy that travels as the user data pointer.
    auto* held = new std::function<void(std::string)>(std::move(done));
    // The length -1 means the text ends at its null byte, and the null world name selects the
    // page's own script world. Because the text is an async function body it may use await and
    // return, and the callback comes once the returned promise settles.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking ownership first frees the handler on the success path and on the error path
            // alike.
            std::unique_ptr<std::function<void(std::string)>> cb(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (value) {
                gchar* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
                g_object_unref(value);
            } else {
                // A thrown script error reaches the handler as ordinary text. That text is not
                // JSON, so the tests' later is_object check fails and prints the message instead
                // of the test waiting for the watchdog.
                text = std::string("script error: ") + (error ? error->message : "?");
                if (error) g_error_free(error);
            }
            (*cb)(text);
        },
        held);
}

// Calls `then` on the main loop after `delay`.
void after(std::chrono::milliseconds delay, std::function<void()> then) {
    // The copy lives until GLib drops the source, when the destroy function deletes it. The
    // timeout fires once and only while a main loop runs. Callers capture test locals by
    // reference, so a test must let its pending calls run before it closes the window.
    auto* held = new std::function<void()>(std::move(then));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Closes the window if a test hangs, so the launcher returns and the test fails instead.
guint watchdog(GtkWindow** window, bool* timed_out) {
    // Takes the addresses of the test's own variables because the window is not known until the
    // first on_page call. The caller must remove the returned source once the launcher is back, or
    // it could fire during a later test with pointers to variables that are gone.
    struct W {
        GtkWindow** window;
        bool* timed_out;
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kTestTimeout.count() * 1000),
        [](gpointer d) -> gboolean {
            auto* w = static_cast<W*>(d);
            *w->timed_out = true;
            // Before any page has been reported the window is still null, and then only the flag
            // is set.
            if (*w->window) gtk_widget_destroy(GTK_WIDGET(*w->window));
            return G_SOURCE_REMOVE;
        },
        new W{window, timed_out}, [](gpointer d) { delete static_cast<W*>(d); });
}

// Delivers a key press to the window as the display server would.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own;
    // without it the real window would lose one at each key press.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = keyval;
    e->key.state = state;
    // GDK expects a key event to name the device it came from, and a synthetic event has none
    // until it is set here.
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Handles the event before returning, which is why the failure page test can read the zoom
    // level directly after a key press.
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// Runs one analysis of a small synthetic pair on the service and returns its reply.
Json analyze_small_pair(int port) {
    // Blocks the calling thread until the reply is there. The bridge test calls it on the main
    // loop thread, and therefore does so before it starts counting heartbeats.
    tintora::test_support::WeavePair pair = tintora::test_support::make_weave_pair({240, 240});
    const cv::Mat& ref = pair.ref;
    const cv::Mat& sample = pair.sample;
    std::vector<uchar> a, b;
    cv::imencode(".png", ref, a);
    cv::imencode(".png", sample, b);
    httplib::Client client("127.0.0.1", port);
    // The reply arrives only when the whole analysis is done, so the client must be willing to
    // wait much longer than for an ordinary page.
    client.set_read_timeout(300, 0);
    // The pictures go as file parts with a name and type; settings and region_data are plain
    // fields, marked by an empty file name. Building the strings from iterators keeps zero bytes
    // inside the PNG data.
    httplib::MultipartFormDataItems form = {
        {"ref_image", std::string(a.begin(), a.end()), "ref.png", "image/png"},
        {"sample_image", std::string(b.begin(), b.end()), "sample.png", "image/png"},
        {"settings", kSettings, "", ""},
        {"region_data", "{}", "", ""},
    };
    auto res = client.Post("/api/analyze", form);
    // An empty result means no HTTP answer at all, while a status other than 200 is an answer from
    // the service, whose body then goes into the message.
    if (!res) throw std::runtime_error("analysis request failed");
    if (res->status != 200) throw std::runtime_error("analysis failed: " + res->body);
    return Json::parse(res->body);
}

}  // namespace

// on_page analyses a pair and then starts one script that calls the bridge methods in sequence.
// The script's result closes the window, which lets run_launcher return, and the checks follow
// only then, on values the callbacks left in this test's variables.
TEST(DesktopWindow, ShowsTheDesktopPageAndAnswersEveryBridgeMethodFromPageScript) {
    Xvfb::instance();
    DesktopLock lock;
    // Asked for under the lock, so no other desktop test takes the port before the launcher makes
    // the same search and arrives at the same number.
    const int expected_port = find_free_port();
    const fs::path project = make_project("bridge");
    const fs::path saved = kTempDir / "chosen" / "Saved Report.pdf";
    fs::create_directories(saved.parent_path());

    // The dialog seam: the first call is answered with a path, the second cancelled; each
    // answer comes later from the main loop, as a real dialog's would.
    std::deque<std::optional<std::string>> answers = {saved.string(), std::nullopt};
    std::vector<SaveRequest> asked;
    // Starts true and is combined with each call, so one call off the loop makes it false for
    // good. With no calls it would stay true; the check for two requests rules that out.
    bool dialog_on_main_loop = true;

    LauncherOptions options;
    options.project_dir = project;
    options.dev = true;
    options.save_dialog = [&](GtkWindow*, const SaveRequest& request, SaveAnswer answer) {
        // The thread that runs the main loop owns the default context, so this tells whether the
        // dialog was asked for on that thread.
        dialog_on_main_loop =
            dialog_on_main_loop && g_main_context_is_owner(g_main_context_default());
        asked.push_back(request);
        // Once the prepared answers are used up, a further request counts as cancelled. The call
        // can still finish, and the surplus shows in the number of recorded requests.
        std::optional<std::string> a = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty()) answers.pop_front();
        after(300ms, [answer, a] { answer(a); });
    };

    GtkWindow* window = nullptr;
    bool timed_out = false;
    std::string uri, title, result;
    bool dev_extras = false;
    int icon_width = 0;
    Json analysis;
    int ticks = 0, ticks_at_start = 0, ticks_during_script = 0;
    std::chrono::steady_clock::time_point script_start;
    std::chrono::steady_clock::duration script_time{};
    std::string analysis_error;
    std::string report_bytes;
    // Runs for the splash page too. The window is stored before the page is checked, so that the
    // watchdog can close it even when the desktop page never appears.
    options.on_page = [&](Page page, GtkWindow* win, WebKitWebView* view) {
        window = win;
        if (page != Page::kDesktop) return;
        uri = webkit_web_view_get_uri(view);
        title = gtk_window_get_title(win);
        dev_extras =
            webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
        if (GdkPixbuf* icon = gtk_window_get_icon(win)) icon_width = gdk_pixbuf_get_width(icon);
        std::string report_path;
        try {
            analysis = analyze_small_pair(expected_port);
            // The name in fn_full goes into the query, with report.pdf used when the reply has no
            // such field.
            report_path = analysis["pdf_url"].get<std::string>() +
                          "?fn=" + analysis.value("fn_full", std::string("report.pdf"));
            httplib::Client client("127.0.0.1", expected_port);
            // Fetched straight from the service, to be compared later with the bytes the bridge
            // saved under the chosen path.
            if (auto r = client.Get(report_path)) report_bytes = r->body;
        } catch (const std::exception& e) {
            analysis_error = e.what();
            // A failed analysis still lets the script run, with a path the service does serve. The
            // test then ends through its checks, where analysis_error gives the cause, and not
            // through the watchdog.
            report_path = "/desktop";
        }
        // view and report_path are copied because they belong to this on_page call, which is over
        // when the timer fires. The other captures are variables of the test and live until the
        // launcher returns. The delay gives the page time to draw for the screenshot.
        after(1000ms, [&, view, report_path] {
            screenshot("window_desktop_page");
            const std::string script = R"JS(
                const t = window.tintora;
                const out = { type: typeof t, methods: Object.keys(t || {}) };
                out.missing = await t.save_report("/api/download_report/color/no-such-report?fn=x.pdf", "x.pdf");
                out.saved = await t.save_report(REPORT, "Tintora_Report.pdf");
                out.cancelled = await t.save_report(REPORT, "Tintora_Report.pdf");
                out.thesis = await t.run_thesis_tests(SETTINGS, { type: "full" }, null, null);
                out.deleted = await t.delete_thesis_database();
                out.again = await t.delete_thesis_database();
                return JSON.stringify(out);
            )JS";
            std::string s = script;
            // dump() gives a quoted and escaped literal that fits into the script. Each search
            // finds the first placeholder left, so the same line twice fills both. The search is
            // case-sensitive and passes over save_report and Tintora_Report.pdf.
            s.replace(s.find("REPORT"), 6, Json(report_path).dump());
            s.replace(s.find("REPORT"), 6, Json(report_path).dump());
            // Inserted without quotes: the settings are JSON and so already a valid object
            // expression in the script.
            s.replace(s.find("SETTINGS"), 8, kSettings);
            // The count starts here because the analysis and the screenshot before it held the
            // main loop and would otherwise look like a stall.
            ticks_at_start = ticks;
            script_start = std::chrono::steady_clock::now();
            run_page_script(view, s, [&](std::string text) {
                script_time = std::chrono::steady_clock::now() - script_start;
                ticks_during_script = ticks - ticks_at_start;
                result = std::move(text);
                // Closing the window is what makes run_launcher return, so each path through a
                // test has to reach such a call or leave it to the watchdog.
                gtk_widget_destroy(GTK_WIDGET(window));
            });
        });
    };
    // Main-loop heartbeat: bridge calls must never hold the loop.
    const guint beat = g_timeout_add(
        50,
        [](gpointer d) -> gboolean {
            ++*static_cast<int*>(d);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    const guint dog = watchdog(&window, &timed_out);
    EXPECT_EQ(run_launcher(options), 0);
    // Both sources point at variables of this test and have to go before it returns; the heartbeat
    // repeats until removed.
    g_source_remove(dog);
    g_source_remove(beat);

    ASSERT_FALSE(timed_out) << "the desktop page or a bridge call never finished";
    EXPECT_EQ(uri, "http://127.0.0.1:" + std::to_string(expected_port) + "/desktop");
    EXPECT_EQ(title, "Tintora Desktop");
    EXPECT_TRUE(dev_extras);
    EXPECT_EQ(icon_width, 64) << "no installer icon: the logo is the window icon";
    EXPECT_EQ(analysis_error, "");

    // Key order is the page's business (the script engine may reorder); compare as plain JSON.
    const nlohmann::json r = nlohmann::json::parse(result, nullptr, false);
    // With exceptions switched off, text that is not JSON parses to a discarded value. It is not
    // an object, so the check stops here and prints what the script returned.
    ASSERT_TRUE(r.is_object()) << result;
    using Plain = nlohmann::json;
    EXPECT_EQ(r["type"], "object");
    EXPECT_EQ(r["methods"],
              Plain::parse(R"(["save_report","run_thesis_tests","delete_thesis_database"])"));

    // The missing report fails before any dialog opens and so uses up no prepared answer. That
    // keeps the path for the saved call and the cancellation for the next one.
    EXPECT_EQ(r["missing"]["ok"], false);
    EXPECT_EQ(r["missing"]["reason"], "HTTP Error 404: Report not found");

    EXPECT_EQ(r["saved"], Plain({{"ok", true}, {"path", saved.string()}}));
    EXPECT_EQ(read_file(saved), report_bytes);
    // Two empty texts would also compare equal above; the PDF signature shows that a real report
    // was fetched and saved.
    EXPECT_EQ(report_bytes.rfind("%PDF-", 0), 0u);

    EXPECT_EQ(r["cancelled"], Plain({{"ok", false}, {"reason", "cancelled"}}));

    // The thesis run: three analyses over HTTP while the window's loop kept running.
    EXPECT_EQ(r["thesis"]["success"], true) << r["thesis"].dump();
    EXPECT_EQ(r["thesis"]["message"], "3/3 techniques completed successfully");
    EXPECT_EQ(fs::path(r["thesis"]["thesis_folder"].get<std::string>()).parent_path(),
              project / "thesis");
    // A 50 ms heartbeat kept beating through the calls (a blocked loop would have skipped).
    const double expected_beats = std::chrono::duration<double>(script_time).count() / 0.05;
    // More than 20 beats means the script took over 1 s, as 20 times 0.05 s is 1 s. A shorter run
    // would have too few beats to judge.
    EXPECT_GT(expected_beats, 20);
    // Timers may run late on a busy machine, so 60 % is enough: a script of 4 s should give 80
    // beats and needs more than 48.
    EXPECT_GT(ticks_during_script, 0.6 * expected_beats)
        << "the main loop stalled during bridge calls";

    EXPECT_EQ(r["deleted"],
              Plain({{"success", true}, {"message", "Thesis database deleted successfully"}}));
    // Deleting a folder that is already gone is a success with another message. The first deletion
    // had something to delete because the thesis run came before it in the script.
    EXPECT_EQ(r["again"],
              Plain({{"success", true}, {"message", "Thesis database folder does not exist"}}));
    EXPECT_FALSE(fs::exists(project / "thesis"));

    // Two dialogs (the missing report never gets that far), in Documents or home, on the loop.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].default_name, "Tintora_Report.pdf");
    const fs::path home = g_get_home_dir();
    EXPECT_TRUE(asked[0].folder == home / "Documents" || asked[0].folder == home)
        << asked[0].folder;
    EXPECT_TRUE(dialog_on_main_loop);
    EXPECT_TRUE(leftover_downloads().empty());
}

// The operator's way: load two pictures into the window's page, open the thesis tab and run it.
// The run must file the loaded pair, not the ready-to-test one.
TEST(DesktopWindow, ThesisTabRunsThePairLoadedInTheWindow) {
    Xvfb::instance();
    DesktopLock lock;
    const fs::path project = make_project("loaded");
    // The real page, in a project folder of the test's own so the thesis run files there.
    for (const char* part : {"templates", "static/js", "static/css"})
        fs::create_directory_symlink(fs::path(TINTORA_SOURCE_DIR) / part, project / part);
    const char* old_project = std::getenv("TINTORA_PROJECT_DIR");
    // Copied before the variable is changed, because the pointer from getenv may no longer be
    // valid after setenv.
    const std::string saved_project = old_project ? old_project : "";
    ::setenv("TINTORA_PROJECT_DIR", project.c_str(), 1);

    tintora::test_support::WeavePair pair = tintora::test_support::make_weave_pair({200, 160});
    std::vector<uchar> a, b;
    cv::imencode(".png", pair.ref, a);
    cv::imencode(".png", pair.sample, b);

    LauncherOptions options;
    options.project_dir = project;
    GtkWindow* window = nullptr;
    bool timed_out = false;
    std::string result;
    options.on_page = [&](Page page, GtkWindow* win, WebKitWebView* view) {
        window = win;
        if (page != Page::kDesktop) return;
        after(1000ms, [&, view] {
            // until() looks every 100 ms and returns false when time runs out, without throwing.
            // File inputs accept only a file list, hence the DataTransfer, and the change event
            // has to be sent by hand because setting files from script raises none. The slots must
            // show their pictures before the thesis tab is opened.
            std::string script = R"JS(
                const until = async (test, ms) => {
                    for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 100)))
                        if (test()) return true;
                    return false;
                };
                await until(() => document.body.classList.contains("ready"), 20000);
                const load = (id, b64, name) => {
                    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                    const dt = new DataTransfer();
                    dt.items.add(new File([bytes], name, { type: "image/png" }));
                    const input = document.getElementById(id);
                    input.files = dt.files;
                    input.dispatchEvent(new Event("change"));
                };
                load("file-ref", REF, "window reference.png");
                load("file-sample", SAMPLE, "window sample.png");
                await until(() => document.querySelector("#slot-ref canvas.overlay") && document.querySelector("#slot-sample .stage"), 20000);
                document.getElementById("tab-thesis").click();
                const intro = document.getElementById("thesis-pair").textContent;
                document.getElementById("thesis-run").click();
                const progress = await until(() => /Technique [123] of 3/.test(document.querySelector("#thesis-stage")?.textContent || ""), 60000);
                await until(() => document.getElementById("thesis-result"), 170000);
                const folder = document.querySelector("#thesis-result .mono");
                return JSON.stringify({
                    intro, progress,
                    result: document.getElementById("thesis-result")?.textContent || "",
                    folder: folder ? folder.textContent : "",
                    used: document.getElementById("thesis-images-used")?.textContent || "",
                });
            )JS";
            // The script is text, so the PNG bytes travel as base64 and the page's load() turns
            // them back into a File. dump() adds the quotes.
            script.replace(script.find("REF"), 3,
                           Json(tintora::base64_encode(std::string(a.begin(), a.end()))).dump());
            script.replace(script.find("SAMPLE"), 6,
                           Json(tintora::base64_encode(std::string(b.begin(), b.end()))).dump());
            run_page_script(view, script, [&](std::string text) {
                result = std::move(text);
                // Half a second lets the finished result reach the screen before the picture is
                // taken; the window closes only after that.
                after(500ms, [&] {
                    screenshot("window_thesis_loaded_pair");
                    gtk_widget_destroy(GTK_WIDGET(window));
                });
            });
        });
    };
    const guint dog = watchdog(&window, &timed_out);
    EXPECT_EQ(run_launcher(options), 0);
    g_source_remove(dog);
    // Restored ahead of the first ASSERT, which leaves the test on failure and would otherwise
    // pass the changed folder on to later tests. An empty earlier value is treated like an unset
    // one.
    if (saved_project.empty())
        ::unsetenv("TINTORA_PROJECT_DIR");
    else
        ::setenv("TINTORA_PROJECT_DIR", saved_project.c_str(), 1);

    ASSERT_FALSE(timed_out) << "the thesis run from the window never finished";
    const Json r = Json::parse(result, nullptr, false);
    ASSERT_TRUE(r.is_object()) << result;
    EXPECT_NE(r["intro"].get<std::string>().find("window reference.png"), std::string::npos)
        << r["intro"];
    EXPECT_EQ(r["progress"], true) << "no technique progress shown";
    EXPECT_NE(r["result"].get<std::string>().find("3/3 techniques completed successfully"),
              std::string::npos)
        << r["result"];
    EXPECT_EQ(r["used"], "window reference.png · window sample.png");
    const fs::path folder = r["folder"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), project / "thesis");
    // Each technique has a folder of its own in the run, and each must name the loaded files. A
    // missing Data.json reads as empty text, on which the parse throws and fails the test.
    for (const char* technique : {"Direct_Pixel", "AI_SmartMatch", "BESTCH"}) {
        const Json data = Json::parse(read_file(folder / technique / "Data.json"));
        EXPECT_EQ(data["metadata"]["images_used"],
                  Json({{"reference", "window reference.png"}, {"sample", "window sample.png"}}))
            << technique;
    }
}

TEST(DesktopWindow, ShowsTheFailurePageWhenTheServiceDoesNotComeUp) {
    Xvfb::instance();
    DesktopLock lock;
    LauncherOptions options;
    options.project_dir = make_project("failure");
    options.start_service = false;  // nothing will listen on the port
    // Long enough for the splash screenshot, which is taken 600 ms after the splash page, and
    // short enough to keep the wait for the failure page small.
    options.server_wait = 2500ms;

    GtkWindow* window = nullptr;
    bool timed_out = false;
    // Starts as the opposite of the expected value, so the check passes only if the failure page
    // was reached and the setting read there. options.dev stays at its default.
    bool dev_extras = true;
    double zoom_in = 0, zoom_reset = 0;
    std::vector<Page> pages;
    std::string result;
    options.on_page = [&](Page page, GtkWindow* win, WebKitWebView* view) {
        window = win;
        pages.push_back(page);
        if (page == Page::kSplash) after(600ms, [] { screenshot("window_splash_page"); });
        if (page != Page::kFailure) return;
        dev_extras =
            webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
        after(800ms, [&, view] {
            screenshot("window_failure_page");
            // Zoom from the keyboard: Ctrl + twice, then Ctrl 0 back to 100 %.
            press_key(window, GDK_KEY_plus, GDK_CONTROL_MASK);
            press_key(window, GDK_KEY_plus, GDK_CONTROL_MASK);
            zoom_in = webkit_web_view_get_zoom_level(view);
            press_key(window, GDK_KEY_0, GDK_CONTROL_MASK);
            zoom_reset = webkit_web_view_get_zoom_level(view);
            // centre_x and centre_y are the distances between the middle of the box and the middle
            // of the view. A box at left 500 with width 600 in a view 1600 wide gives 500 + 300 -
            // 800 = 0.
            run_page_script(view, R"JS(
                const h2 = document.querySelector("h2"), p = document.querySelector("p");
                const box = document.body.firstElementChild.getBoundingClientRect();
                return JSON.stringify({
                    heading: h2.textContent, heading_color: getComputedStyle(h2).color,
                    text_color: getComputedStyle(p).color, code: p.querySelector("code").textContent,
                    background: getComputedStyle(document.body).backgroundColor,
                    font_size: getComputedStyle(document.body).fontSize,
                    centre_x: box.left + box.width / 2 - innerWidth / 2,
                    centre_y: box.top + box.height / 2 - innerHeight / 2,
                    bridge: typeof window.tintora });
            )JS",
                            [&](std::string text) {
                                result = std::move(text);
                                gtk_widget_destroy(GTK_WIDGET(window));
                            });
        });
    };
    const guint dog = watchdog(&window, &timed_out);
    EXPECT_EQ(run_launcher(options), 0);
    g_source_remove(dog);

    ASSERT_FALSE(timed_out);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back(), Page::kFailure);
    // The splash page must have been reported at some point before the failure page, which is the
    // last one.
    EXPECT_NE(std::find(pages.begin(), pages.end(), Page::kSplash), pages.end());
    EXPECT_FALSE(dev_extras);
    // Each key press multiplies the zoom by 1.1, and 1.1 times 1.1 is 1.21. Steps that add 0.1
    // would end at 1.2 and fail this tolerance.
    EXPECT_NEAR(zoom_in, 1.21, 1e-9);
    // Compared exactly, because the reset must set the level to 1 and not work its way back by
    // division, which could leave a rounding error.
    EXPECT_EQ(zoom_reset, 1.0);
    const Json r = Json::parse(result, nullptr, false);
    ASSERT_TRUE(r.is_object()) << result;
    EXPECT_EQ(r["heading"], "\u26a0 Backend failed to start");
    EXPECT_EQ(r["heading_color"], "rgb(224, 64, 80)");
    EXPECT_EQ(r["text_color"], "rgb(143, 168, 255)");
    EXPECT_EQ(r["background"], "rgb(10, 14, 26)");
    EXPECT_EQ(r["font_size"], "18px");
    EXPECT_EQ(r["code"], "scripts/install-deps.sh");
    EXPECT_LT(std::abs(r["centre_x"].get<double>()), 2.0);
    EXPECT_LT(std::abs(r["centre_y"].get<double>()), 2.0);
}

// The native chooser itself (no seam): it opens over the window in Documents or home with the
// suggested name and the one PDF filter, and its answer comes back to the page.
TEST(DesktopWindow, NativeSaveDialogOffersThePdfFilterAndSavesTheChosenFile) {
    Xvfb::instance();
    DesktopLock lock;
    LauncherOptions options;
    options.project_dir = make_project("native");
    const fs::path target = kTempDir / "native" / "Chosen.pdf";

    GtkWindow* window = nullptr;
    bool timed_out = false;
    std::string result, title, filter, name, folder;
    // Declared outside on_page because it passes itself to after() again and again, long after
    // that call has returned.
    std::function<void()> answer;  // answers the dialog once it shows
    options.on_page = [&](Page page, GtkWindow* win, WebKitWebView* view) {
        window = win;
        if (page != Page::kDesktop) return;
        // Saving the desktop page itself needs no analysis first. The file that arrives is HTML,
        // which the check at the end looks for.
        run_page_script(view, R"JS(
            return JSON.stringify(await window.tintora.save_report("/desktop", "Tintora_Report.pdf"));
        )JS",
                        [&](std::string text) {
                            result = std::move(text);
                            gtk_widget_destroy(GTK_WIDGET(window));
                        });
        // Looked for until it shows: on a busy machine the dialog can take seconds to appear.
        answer = [&] {
            GtkWidget* dialog = nullptr;
            // The list belongs to the caller but the windows in it do not, so g_list_free releases
            // the list alone.
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                if (GTK_IS_FILE_CHOOSER(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                    dialog = GTK_WIDGET(l->data);
                }
            }
            g_list_free(all);
            // There is no limit on the number of tries here; if no dialog ever shows, the watchdog
            // closes the window.
            if (!dialog) return after(250ms, answer);
            screenshot("window_native_save_dialog");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            title = gtk_window_get_title(GTK_WINDOW(dialog));
            if (GtkFileFilter* f = gtk_file_chooser_get_filter(chooser)) {
                filter = gtk_file_filter_get_name(f);
            }
            // GTK returns a newly allocated text or null. The suggested name and folder must be
            // read before they are replaced below, or the checks would see the test's own values.
            gchar* n = gtk_file_chooser_get_current_name(chooser);
            name = n ? n : "";
            g_free(n);
            gchar* d = gtk_file_chooser_get_current_folder(chooser);
            folder = d ? d : "";
            g_free(d);
            gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, target.filename().c_str());
            // Sends the same response as a click on the accepting button, so the launcher's normal
            // handling of the dialog takes over.
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        };
        after(1500ms, answer);
    };
    fs::create_directories(target.parent_path());
    const guint dog = watchdog(&window, &timed_out);
    EXPECT_EQ(run_launcher(options), 0);
    g_source_remove(dog);

    ASSERT_FALSE(timed_out) << "no dialog answered";
    EXPECT_EQ(title, "Save Report");
    EXPECT_EQ(filter, "PDF Files (*.pdf)");
    EXPECT_EQ(name, "Tintora_Report.pdf");
    const fs::path home = g_get_home_dir();
    EXPECT_TRUE(folder == (home / "Documents").string() || folder == home.string()) << folder;
    const nlohmann::json r = nlohmann::json::parse(result, nullptr, false);
    EXPECT_EQ(r, nlohmann::json({{"ok", true}, {"path", target.string()}})) << result;
    EXPECT_NE(read_file(target).find("<html"), std::string::npos);
    EXPECT_TRUE(leftover_downloads().empty());
}

namespace {

// Names and sizes of everything below `dir` (empty when there is no such folder).
std::vector<std::string> listing(const fs::path& dir) {
    // Two listings are equal when no path was added or removed and no file changed its size.
    // Sorting is needed because the order of directory iteration is unspecified.
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // A separate error code for each entry, so that a file vanishing between the two calls
        // neither throws nor ends the walk. Folders are listed with size 0.
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        out.push_back(it->path().string() + " " + std::to_string(size));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Closing the window while a Save dialog waits and a thesis run is under way: both calls end
// and are joined before the launcher returns, so nothing of theirs runs on afterwards.
TEST(DesktopWindow, ClosingTheWindowEndsItsBridgeCallsBeforeTheLauncherReturns) {
    Xvfb::instance();
    DesktopLock lock;
    const fs::path project = make_project("closing");
    const fs::path record = kTempDir / "closing.json";
    // The launcher runs in a process of its own: with a call that does not end in time it ends
    // the process instead of returning, which must show as a failure, not as a pass.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The forked process makes no test assertions, since a failure recorded in its memory
        // would not reach the parent. It gathers its findings here and hands them over in a file.
        Json out;
        try {
            LauncherOptions options;
            options.project_dir = project;
            // Shared ownership keeps the answer callable after the launcher has returned, which is
            // when it is used.
            auto late_answer = std::make_shared<SaveAnswer>();
            bool asked = false;
            options.save_dialog = [&](GtkWindow*, const SaveRequest&, SaveAnswer answer) {
                asked = true;
                *late_answer = std::move(answer);  // not answered while the window is open
            };
            GtkWindow* window = nullptr;
            options.on_page = [&](Page page, GtkWindow* win, WebKitWebView* view) {
                window = win;
                if (page != Page::kDesktop) return;
                // Neither call is awaited, so the script returns at once and both calls are still
                // open when the window closes two seconds later.
                std::string script = R"JS(
                    window.tintora.save_report("/desktop", "Open.pdf");
                    window.tintora.run_thesis_tests(SETTINGS, { type: "full" }, null, null);
                    return "called";
                )JS";
                script.replace(script.find("SETTINGS"), 8, kSettings);
                run_page_script(view, script, [](std::string) {});
                after(2000ms, [&] { gtk_widget_destroy(GTK_WIDGET(window)); });
            };
            out["code"] = run_launcher(options);
            out["asked"] = asked;
            // The save call's download file goes when the call ends.
            out["leftover"] = leftover_downloads().size();
            // The thesis run has ended too: its folder no longer changes.
            const auto before = listing(project / "thesis");
            // A run that was still writing would have 1.5 s to add a file or change a size between
            // the two listings.
            std::this_thread::sleep_for(1500ms);
            out["thesis_unchanged"] = before == listing(project / "thesis");
            // A dialog answering late finds nobody waiting.
            if (*late_answer) (*late_answer)(std::string((kTempDir / "late.pdf").string()));
            out["late_file"] = fs::exists(kTempDir / "late.pdf");
        } catch (const std::exception& e) {
            // Carried over in the record so that the parent can print it.
            out["error"] = e.what();
        }
        std::ofstream(record) << out.dump();
        // _Exit flushes no stdio buffers, so output still waiting in them would be lost without
        // this.
        std::fflush(nullptr);
        // Skips the destructors of static objects. They would delete the temporary folder with the
        // record in it and stop the X server, both of which the parent still uses.
        std::_Exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
    // With WNOHANG the call returns 0 while the child runs, so the deadline is checked about every
    // 100 ms instead of the test blocking for ever.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the launcher did not return";
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the launcher's process ended by signal " << WTERMSIG(status);
    // A launcher that ends the process itself never reaches the line that writes the record, so
    // the missing file tells that case from a normal return.
    ASSERT_TRUE(fs::exists(record)) << "the launcher ended the process instead of returning";
    const Json r = Json::parse(read_file(record), nullptr, false);
    ASSERT_TRUE(r.is_object());
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["code"], 0);
    // Without this check the test could pass with no dialog open at closing time, and would then
    // show nothing about a waiting save call.
    EXPECT_EQ(r["asked"], true) << "the Save dialog was never asked for";
    EXPECT_EQ(r["leftover"], 0);
    EXPECT_EQ(r["thesis_unchanged"], true);
    EXPECT_EQ(r["late_file"], false);
}
