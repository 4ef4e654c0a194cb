#include "host/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/lang/lang.h"
#include "platform/linux/window/gtk_dialogs.h"
#include "platform/linux/window/message_box.h"
#include "host/server.h"
#include "host/window_rules.h"
#include "platform/linux/profile_folder.h"
#include "host/window_size.h"

namespace qv::window {
namespace {

using nlohmann::json;

const char* kHandler = "qv";
// The top frame's own script world: the message handler exists there only, so
// that no script of a frame (a found file the page shows) can post commands.
const char* kWorld = "quorvex";
// The DOM event by which the page's world hands calls to that world.
const char* kCallEvent = "qv-call";

// The view as the worker threads' notices see it: set while the window lives,
// read and cleared on the window's thread only.
struct ViewRef {
    WebKitWebView* view = nullptr;
};

// Size from the primary screen in device pixels and its scale, handed to GTK
// in its own (scaled) units.
WindowSize sizeForScreen() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!m && display && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    int scale = 1;
    int w = 0;
    int h = 0;
    if (m) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        scale = gdk_monitor_get_scale_factor(m) > 0 ? gdk_monitor_get_scale_factor(m) : 1;
        w = g.width * scale;
        h = g.height * scale;
    }
    WindowSize s = windowSize(96.0 * scale, w, h);
    return {s.width / scale, s.height / scale, s.minWidth / scale, s.minHeight / scale};
}

#ifdef QV_TEST_HOOKS
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
#endif

gboolean evaluateTaskDone(gpointer data) {
    std::unique_ptr<std::shared_ptr<ViewRef>> ref(static_cast<std::shared_ptr<ViewRef>*>(data));
    if (WebKitWebView* v = (*ref)->view)
        webkit_web_view_evaluate_javascript(v, "window.__taskDone && window.__taskDone()", -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}


// The window with its web view. Lives on the window's thread.
class AppWindow {
public:
    AppWindow(Host& host, const std::string& address, const std::string& profile)
        : host(host), address(address), origin(originOf(address)), ref(std::make_shared<ViewRef>()) {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        g_signal_connect(ucm, (std::string("script-message-received::") + kHandler).c_str(), G_CALLBACK(onMessage),
                         this);
        webkit_user_content_manager_register_script_message_handler_in_world(ucm, kHandler, kWorld);
        // Both injected at document start into the top frame only, so the
        // page's own script finds the commands bound.
        WebKitUserScript* relay = webkit_user_script_new_for_world(
            relayScript(kCallEvent, kHandler).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, relay);
        webkit_user_script_unref(relay);
        WebKitUserScript* us = webkit_user_script_new(bindingScript(commandNames(), kCallEvent).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);

        WebKitWebsiteDataManager* data = nullptr;
        if (!profile.empty()) {
            std::string store = profile + "/data";
            std::string cache = profile + "/cache";
            data = webkit_website_data_manager_new("base-data-directory", store.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
        } else {
            data = webkit_website_data_manager_new_ephemeral();
        }
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            nullptr));
        g_object_unref(ctx);
        g_object_unref(ucm);

        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Composited (GL) drawing leaves the view blank where GL is missing or
        // broken (virtual machines, remote X, Xvfb); the page is lists,
        // pictures and short clips, which software drawing handles well.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
        g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessGone), nullptr);

        win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(win), "Quorvex");
        gtk_window_set_icon_name(GTK_WINDOW(win), "quorvex");
        WindowSize s = sizeForScreen();
        gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
        GdkGeometry g{};
        g.min_width = s.minWidth;
        g.min_height = s.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
        g_signal_connect(win, "destroy", G_CALLBACK(onDestroy), this);
        ref->view = view;
    }

    ~AppWindow() {
        if (win) gtk_widget_destroy(win);
    }
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    GtkWindow* gtkWindow() const { return GTK_WINDOW(win); }

    // Closes the window as the user would; an open dialog goes with it.
    void close() {
        if (win) gtk_widget_destroy(win);
    }
    std::shared_ptr<ViewRef> viewRef() const { return ref; }

    void open() {
        gtk_widget_show_all(win);
        gtk_window_present(GTK_WINDOW(win));
        webkit_web_view_load_uri(view, address.c_str());
    }

private:
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
        char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
        PageCall call;
        bool ok = s && parsePageCall(s, call);
        g_free(s);
        if (ok) static_cast<AppWindow*>(self)->enqueue(std::move(call));
    }

    // Calls run one at a time in arrival order. A dialog runs a nested main
    // loop, so a call arriving meanwhile is queued here and runs after the
    // current one has answered.
    void enqueue(PageCall call) {
        pending.push_back(std::move(call));
        if (draining) return;
        draining = true;
        while (!pending.empty() && ref->view) {
            PageCall c = std::move(pending.front());
            pending.pop_front();
            CallResult r = host.call(c.name, c.args);
            settle(c.id, r.status == CallResult::Status::Ok, r.value);
        }
        draining = false;
    }

    void settle(int64_t id, bool ok, const json& value) {
        if (!ref->view) return;
        json v = ok || value.is_string() ? value : json(value.dump());
        webkit_web_view_evaluate_javascript(view, settleScript(id, ok, v).c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* a =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
        // New windows are never opened: the page is the one window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
            !navigationAllowed(uri ? uri : "", static_cast<AppWindow*>(self)->origin)) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
        return FALSE;
    }

    static void onLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_FINISHED) return;
#ifdef QV_TEST_HOOKS
        auto* w = static_cast<AppWindow*>(self);
        if (w->testScriptRun) return;
        w->testScriptRun = true;
        w->runTestScript(v);
#else
        (void)v;
        (void)self;
#endif
    }

#ifdef QV_TEST_HOOKS

    // Test-only entry point: QV_TEST_SCRIPT names a file holding the body of an
    // async function, run once in the page after it has loaded; its result is
    // printed on stdout as one line "QV_TEST_RESULT <json>" (or QV_TEST_ERROR).
    void runTestScript(WebKitWebView* v) {
        const char* path = std::getenv("QV_TEST_SCRIPT");
        if (!path || !*path) return;
        std::string body = readWholeFile(path);
        webkit_web_view_call_async_javascript_function(v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       onTestScriptDone, nullptr);
    }

    static void onTestScriptDone(GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!value) {
            std::printf("QV_TEST_ERROR %s\n", err ? err->message : "unknown");
            if (err) g_error_free(err);
        } else {
            char* j = jsc_value_to_json(value, 0);
            std::printf("QV_TEST_RESULT %s\n", j ? j : "null");
            g_free(j);
            g_object_unref(value);
        }
        std::fflush(stdout);
    }
#endif

    static void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        std::fprintf(stderr, "quorvex: the web view's process ended (%d)\n", int(reason));
    }

    static void onDestroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<AppWindow*>(self);
        w->ref->view = nullptr;
        w->view = nullptr;
        w->win = nullptr;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    Host& host;
    std::string address;
    std::string origin;
    std::shared_ptr<ViewRef> ref;
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    std::deque<PageCall> pending;
    bool draining = false;
#ifdef QV_TEST_HOOKS
    bool testScriptRun = false;
#endif
};

gboolean closeOnSignal(gpointer w) {
    static_cast<AppWindow*>(w)->close();
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool openDisplay(int* argc, char*** argv) {
    g_set_prgname("quorvex");
    return gtk_init_check(argc, argv);
}

int run(HostOptions opts, int port) {
    opts.browser = false;
    // The main loop takes SIGINT and SIGTERM itself (closeOnSignal), so they must
    // reach this thread even when the caller had blocked them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    auto dialogs = std::make_shared<GtkDialogs>();
    Host host(dialogs, opts);
    PageServer server(host, nullptr, opts.token);
    std::string err;
    if (server.start(port, err) < 0) {
        warningBox(nullptr, L("내부 화면 서버를 열 수 없습니다: ") + err, MsgButtons::Ok);
        return 1;
    }

    // Every run starts with an empty web view profile.
    std::string profile = profileFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    emptyProfileFolder(profile);
    makePrivateProfileFolder(profile);

    {
        AppWindow w(host, server.address(), profile);
        dialogs->setOwner(w.gtkWindow());
        std::shared_ptr<ViewRef> ref = w.viewRef();
        host.setTaskDoneHook([ref] { g_idle_add(evaluateTaskDone, new std::shared_ptr<ViewRef>(ref)); });
        guint intId = g_unix_signal_add(SIGINT, closeOnSignal, &w);
        guint termId = g_unix_signal_add(SIGTERM, closeOnSignal, &w);
        w.open();
        gtk_main();
        g_source_remove(intId);
        g_source_remove(termId);
        dialogs->setOwner(nullptr);
    }
    // A task still running is asked to stop, so that its worker ends at its
    // next check instead of reading a closed source or writing half a file;
    // one stuck on a failing disk is given up after a moment (its unfinished
    // file removed) rather than keep a process without a window alive.
    if (!host.stopForExit(exitGrace)) std::_Exit(0);
    server.stop();
    host.closeSource();
    return 0;
}

}  // namespace qv::window
