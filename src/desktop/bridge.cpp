// The page side of the script bridge: script messages with replies. Each call runs on a worker
// thread of its own and its record goes back to the page from the main loop.
#include <string>

#include "common/log.hpp"
#include "common/untrusted.hpp"
#include "desktop/desktop.hpp"

namespace tintora::desktop {

namespace {

// Defines window.tintora before any page script runs. Arguments travel as JSON text so the
// native side sees exactly what the page passed (undefined becomes null).
constexpr const char* kBridgeScript = R"JS((() => {
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.tintora) return;
  const handler = window.webkit.messageHandlers.tintora;
  const call = (method, args) =>
    handler.postMessage(JSON.stringify({ method, args: args.map((a) => (a === undefined ? null : a)) }));
  Object.defineProperty(window, "tintora", {
    value: Object.freeze({
      save_report: (url_path, default_name) => call("save_report", [url_path, default_name]),
      run_thesis_tests: (current_settings, current_region_data, ref_file_info, sample_file_info) =>
        call("run_thesis_tests", [current_settings, current_region_data, ref_file_info, sample_file_info]),
      delete_thesis_database: () => call("delete_thesis_database", []),
    }),
    enumerable: true,
  });
})();)JS";

// Allocated by attach_bridge and freed by the signal connection that carries it. The two shared
// pointers let the Api and the workers outlast it while calls are still running.
struct Bridge {
    std::shared_ptr<const Api> api;
    std::shared_ptr<Workers> workers;
    WebKitWebView* view;  // not owned: the bridge lives as long as the view's content manager
    std::string service_origin;
};

bool trusted_page(const Bridge& b) {
    const gchar* uri = webkit_web_view_get_uri(b.view);
    // A view that has no address yet is refused like a foreign page.
    if (!uri) return false;
    std::string u(uri);
    return u.rfind(b.service_origin, 0) == 0 || u.rfind("file:///", 0) == 0;
}

// Everything needed to answer after on_message has returned. It holds its own references to the
// reply and the context, because the worker may finish much later.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string record;  // JSON text
};

// Answers the page, then releases both references and deletes the object, so it must run exactly
// once per PendingReply and the pointer is dead afterwards.
void send_reply(PendingReply* p) {
    JSCValue* value = jsc_value_new_from_json(p->context, p->record.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

std::string to_text(const Json& record) {
    // Invalid UTF-8, for instance in a file name or system message, is replaced instead of making
    // dump throw; the worker calls this outside its try block.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Each call ends in one send_reply by one of three routes: refused page, finished worker, or a
// worker that could not start. The checks run on the calling thread and only dispatch is moved to
// a worker, so a long download does not hold up the window.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const Bridge& bridge = *static_cast<Bridge*>(data);
    Json message;
    // A message that is not a string leaves the JSON null, which dispatch answers as an unknown
    // method.
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = parse_posted_json_or_discarded(text);
        g_free(text);
    }
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                     {}};
    if (!trusted_page(bridge)) {
        log_line("WARNING: bridge call refused for a page outside the service");
        const std::string why = "the bridge serves only Tintora's own pages";
        // The page reads ok/reason from save_report and success/error from the other calls, so a
        // refusal has to match the method. A missing method gives null here, which compares
        // unequal.
        const bool save = message.is_object() && message.value("method", Json()) == "save_report";
        pending->record = to_text(save ? Json{{"ok", false}, {"reason", why}}
                                       : Json{{"success", false}, {"error", why}});
        send_reply(pending);
        return TRUE;
    }
    // The task holds copies of the api pointer and the message, so it does not depend on the
    // Bridge. Once it has started, pending belongs to it and must not be touched here.
    const bool started = bridge.workers->start([api = bridge.api, message, pending] {
        Json record;
        try {
            record = api->dispatch(message);
        } catch (const std::exception& e) {  // dispatch replies with records; this is a backstop
            record = Json{{"success", false}, {"error", e.what()}};
        }
        pending->record = to_text(record);
        // The worker only prepares text; the WebKit and JavaScript objects are left to send_reply,
        // which is handed to the main context.
        g_main_context_invoke(
            nullptr,
            [](gpointer d) -> gboolean {
                send_reply(static_cast<PendingReply*>(d));
                return G_SOURCE_REMOVE;
            },
            pending);
    });
    // The task was not taken, so pending is still owned here and has to be answered, or the page's
    // promise would stay open.
    if (!started) {
        const std::string why = "the window is closing";
        const bool save = message.is_object() && message.value("method", Json()) == "save_report";
        pending->record = to_text(save ? Json{{"ok", false}, {"reason", why}}
                                       : Json{{"success", false}, {"error", why}});
        send_reply(pending);
    }
    return TRUE;
}

}  // namespace

void attach_bridge(WebKitWebView* view, std::shared_ptr<const Api> api,
                   std::shared_ptr<Workers> workers) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    auto* bridge = new Bridge{std::move(api), std::move(workers), view, {}};
    // The port is read through bridge->api because the api parameter has been moved from. The
    // closing slash matters to the prefix test: without it, port 80 would also match 8080.
    bridge->service_origin = "http://127.0.0.1:" + std::to_string(bridge->api->port()) + "/";

    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager keeps its own reference to the script, so the one from creation is dropped.
    webkit_user_script_unref(script);

    // This name must equal both the handler name used in kBridgeScript and the detail after "::"
    // in the signal below; otherwise calls from the page never reach on_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tintora",
                                                                           nullptr);
    // The destroy function ties the Bridge to the connection: it is deleted when the handler is
    // disconnected or the manager is destroyed.
    g_signal_connect_data(
        manager, "script-message-with-reply-received::tintora", G_CALLBACK(on_message), bridge,
        [](gpointer d, GClosure*) { delete static_cast<Bridge*>(d); }, GConnectFlags(0));
}

}  // namespace tintora::desktop
