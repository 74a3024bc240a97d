// WebShell on GTK 3 + WebKitGTK 4.1. With covered_window.cpp, the only file that includes GTK or
// WebKit headers.

#include "shell/web_shell.hpp"

#include "shell/covered_window.hpp"
#include "shell/page_scripts.hpp"
#include "shell/worker_set.hpp"

#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <utility>

namespace kestrova::shell {
namespace {

// Strings that GLib and WebKit hand over are released with g_free, not delete. unique_ptr skips
// the deleter for null, so a call that returns null can be wrapped without a check.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
// Adopts a reference the caller already owns and drops it at the end; it never adds one. Wrap only
// results that transfer ownership: a borrowed pointer would be released once too often.
template<typename T> using GRef = std::unique_ptr<T, GObjectDeleter>;

// Callable from every thread, since g_idle_add_full may be; the task then runs on the thread that
// iterates the default main context. The task is moved to the heap because it outlives this call,
// and the destroy callback frees it once the source is gone. G_PRIORITY_DEFAULT ranks it with
// ordinary events instead of behind redraws, as the usual idle priority would.
void postToMainLoop(std::function<void()> task)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // One shot: the source is removed after this run, which triggers the destroy callback
            // below. Continuing instead would run the same task over and over.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One pending page promise. Created, answered and released on the UI thread only.
class PendingReply {
public:
    // Both arguments are only borrowed from the signal that delivers them, so the object takes its
    // own references. That lets the answer be given long after the signal handler has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~PendingReply()
    {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    // The destructor gives back one reference of each kind, so a copy would give them back twice.
    // Code that needs copyable captures shares the object through a shared_ptr.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // A non-empty error rejects the page's promise; otherwise the value resolves it, even when it
    // is JSON null, as for window commands.
    void answer(const BridgeResult& result) const
    {
        if (!result.error.empty()) {
            webkit_script_message_reply_return_error_message(reply_, result.error.c_str());
            return;
        }
        // By default dump() throws on text that is not valid UTF-8, which native results can
        // contain, and the exception would unwind through GLib's C frames. With this handler bad
        // bytes become replacement characters. The indent of -1 gives compact output.
        auto json = result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // A script value belongs to one context, so it is built in the one the message came from.
        GRef<JSCValue> value(jsc_value_new_from_json(context_, json.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Goes through JSON text to turn a script value into a native one. With exceptions switched off,
// text that does not parse yields a discarded value, which is passed on to the bridge's prepare()
// for it to judge.
nlohmann::json messageJson(JSCValue* value)
{
    GChars text(jsc_value_to_json(value, 0));
    return nlohmann::json::parse(text ? text.get() : "", nullptr, false);
}

// Asks a throwaway window: a GL context made on the program window would switch GDK to GL
// painting for it, and the engine's software path then paints nothing.
std::optional<std::string> probeGlRenderer()
{
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    // Realizing creates the GdkWindow that the GL context needs, without ever showing the popup on
    // the screen.
    gtk_widget_realize(probe);
    GError* error = nullptr;
    std::optional<std::string> renderer;
    GRef<GdkGLContext> gl(gdk_window_create_gl_context(gtk_widget_get_window(probe), &error));
    // A failed creation leaves gl null and short-circuits, so error is set by at most one of the
    // two calls.
    if (gl && gdk_gl_context_realize(gl.get(), &error)) {
        gdk_gl_context_make_current(gl.get());
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // Having a context but no renderer name still fills the optional. nullopt is kept for the
        // case where no context could be made at all.
        renderer = text ? text : "";
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    // The context was made for the probe's window, so it is let go before that window is
    // destroyed.
    gl.reset();
    gtk_widget_destroy(probe);
    return renderer;
}

struct StorageFolders {
    std::string data, cache;
};

// Picks where web storage and its cache live. A dataDir of "/tmp/a" gives "/tmp/a/data" and
// "/tmp/a/cache", which keeps instances with different folders apart; without one, both are
// "kestrova" folders below the user's data and cache directories.
StorageFolders storageFolders(const std::string& dataDir)
{
    if (!dataDir.empty())
        return {dataDir + "/data", dataDir + "/cache"};
    GChars data(g_build_filename(g_get_user_data_dir(), "kestrova", nullptr));
    GChars cache(g_build_filename(g_get_user_cache_dir(), "kestrova", nullptr));
    return {data.get(), cache.get()};
}

bool onOwnOrigin(const char* uri)
{
    std::string_view text = uri ? uri : "";
    return text.starts_with(std::string(pageOrigin) + "/");
}

} // namespace

// Owns the window, the views and the bridge calls for one run. run() builds everything, sits in
// the GTK loop and hands over to tearDown(). Apart from post() and the work inside calls_,
// everything here belongs to the UI thread, so the plain members need no lock.
class WebShell::Impl {
public:
    explicit Impl(ShellOptions options) : options_(std::move(options)) { }

    std::string run();
    void post(std::function<void()> task)
    {
        // The task holds its own share of the flag and not `this`, so one that is still queued can
        // test it even when this object is gone. The test happens when the task is dispatched, not
        // when it is posted: whatever is pending once tearDown() clears the flag is dropped.
        postToMainLoop([open = accepting_, task = std::move(task)] {
            if (*open)
                task();
        });
    }
    void minimize()
    {
        // window_ is null before buildWindow() and again after tearDown(); the command then does
        // nothing.
        if (window_)
            gtk_window_iconify(GTK_WINDOW(window_));
    }
    void toggleMaximize()
    {
        if (!window_)
            return;
        if (gtk_window_is_maximized(GTK_WINDOW(window_)))
            gtk_window_unmaximize(GTK_WINDOW(window_));
        else
            gtk_window_maximize(GTK_WINDOW(window_));
    }
    void quit()
    {
        // gtk_main_quit() is valid only inside a running loop. Clearing the flag right after makes
        // further requests harmless, such as Ctrl+C just after the close button.
        if (looping_)
            gtk_main_quit();
        looping_ = false;
    }

private:
    // A copy of the fields a window drag needs, since the event itself is only valid while its
    // handler runs.
    struct Press {
        Press() = default;
        explicit Press(const GdkEventButton* event)
            : button(event->button),
              xRoot(event->x_root),
              yRoot(event->y_root),
              time(event->time),
              held(event->type == GDK_BUTTON_PRESS)
        {
        }
        guint button = 0;
        // Relative to the screen, not to the view, because that is what
        // gtk_window_begin_move_drag() expects.
        double xRoot = 0, yRoot = 0;
        guint32 time = 0;
        bool held = false;
    };

    void buildWindow();
    WebKitWebContext* buildContext();
    WebKitUserContentManager* buildContent(bool softwareRendered);
    void buildView(bool accelerated);
    void tearDown();

    void serve(WebKitURISchemeRequest* request);
    void handleCall(JSCValue* message, WebKitScriptMessageReply* reply);
    void handleWindowCommand(const std::string& command);
    WebKitWebView* openPopup(WebKitWebView* parent);
    void connectViewSignals(WebKitWebView* view);

    ShellOptions options_;
    std::shared_ptr<std::atomic<bool>> accepting_ = std::make_shared<std::atomic<bool>>(true);
    bool looping_ = false;
    // Set once the automation session has been given the main view, and never reset.
    bool viewHandedOut_ = false;
    // window_ and view_ are plain pointers: GTK holds the top-level window and the window holds
    // the view. tearDown() destroys the window and nulls both.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GRef<WebKitWebContext> context_;
    GRef<WebKitUserContentManager> content_;
    GRef<WebKitSettings> settings_;
    // Top-level windows of the popups that have been shown. Each leaves the set through its own
    // "destroy" handler, whether the user, the page or tearDown() closes it.
    std::set<GtkWidget*> popups_;
    Press press_;
    std::vector<guint> signalSources_;
    WorkerSet calls_; // last: joined before anything its calls use goes away
};

void WebShell::Impl::buildWindow()
{
    const auto& d = options_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), d.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), d.width, d.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), d.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), !d.frameless);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

    // The style context takes its own reference to the provider, so this one may end with the
    // function. The rule paints the window in the configured colour wherever the view has not
    // painted; red 16, green 32, blue 48 becomes rgb(16,32,48).
    GRef<GtkCssProvider> css(gtk_css_provider_new());
    auto rule = "window { background-color: rgb(" + std::to_string(d.background.red) + ","
        + std::to_string(d.background.green) + "," + std::to_string(d.background.blue) + "); }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Impl* self) -> gboolean {
        self->quit();
        return TRUE; // the window goes when run() tears down, not before
    }),
        this);
}

// Returns a reference that the caller must own; run() puts it into context_. The handlers
// connected here hold a raw `this`, which tearDown() accounts for by disconnecting them.
WebKitWebContext* WebShell::Impl::buildContext()
{
    auto folders = storageFolders(options_.dataDir);
    GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    auto* context = webkit_web_context_new_with_website_data_manager(data.get());

    // Without a storage file WebKit keeps cookies in memory only, and they would be lost at the
    // end of the run.
    GChars cookies(g_build_filename(folders.data.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context), cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    auto* security = webkit_web_context_get_security_manager(context);
    // Marks the custom scheme as a secure context, like https, so that web features reserved for
    // such contexts work; the next call lets requests to it take part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(
        context, "app",
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this,
        nullptr);

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, Impl* self) {
                auto* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "kestrova");
                webkit_application_info_set_version(info, 1, 0, 0);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                // The view does not exist yet when this is connected, since buildView() runs after
                // buildContext(). It is therefore read from the member only when the session asks
                // for it.
                g_signal_connect(session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, Impl* impl) -> WebKitWebView* {
                        // One window per program: the session drives the main view.
                        if (impl->viewHandedOut_)
                            return nullptr;
                        impl->viewHandedOut_ = true;
                        return impl->view_;
                    }),
                    self);
            }),
            this);
    }
    return context;
}

// Splits the bridge over two script worlds. The API script runs in the page's own world, while the
// relay and the native message handlers live in bridgeWorld, so page script cannot reach the
// handlers directly. Both scripts go only into the top frame of the page's own addresses, before
// any page script runs. The caller owns the returned reference.
WebKitUserContentManager* WebShell::Impl::buildContent(bool softwareRendered)
{
    auto* content = webkit_user_content_manager_new();
    const char* ownPages[] = {"app://localhost/*", nullptr};
    std::string api = pageApiScript(options_.bridge.names(), options_.pageSettings, softwareRendered);
    std::string relay = relayScript();
    std::string world(bridgeWorld);

    auto* apiScript = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownPages, nullptr);
    auto* relayUserScript = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), ownPages, nullptr);
    webkit_user_content_manager_add_script(content, apiScript);
    webkit_user_content_manager_add_script(content, relayUserScript);
    webkit_user_script_unref(apiScript);
    webkit_user_script_unref(relayUserScript);

    for (auto name : {bridgeHandler, windowHandler}) {
        std::string handler(name);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world.c_str());
    }
    // The part after "::" is the signal's detail and selects the handler by name, so bridge calls
    // and window commands arrive at separate callbacks.
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(bridgeHandler)).c_str(),
        G_CALLBACK(
            +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, Impl* self) -> gboolean {
                self->handleCall(message, reply);
                // TRUE tells WebKit that the reply is taken care of, even if the answer comes
                // later from a worker.
                return TRUE;
            }),
        this);
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(windowHandler)).c_str(),
        G_CALLBACK(
            +[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, Impl* self) -> gboolean {
                GChars command(jsc_value_to_string(message));
                // A window command has no result, so its promise is resolved with null at once,
                // before the command acts; quit may otherwise end the loop first.
                PendingReply(reply, jsc_value_get_context(message)).answer({nullptr, {}});
                self->handleWindowCommand(command ? command.get() : "");
                return TRUE;
            }),
        this);
    return content;
}

void WebShell::Impl::buildView(bool accelerated)
{
    settings_.reset(webkit_settings_new());
    auto* s = settings_.get();
    webkit_settings_set_enable_developer_extras(s, FALSE);
    // Lets page script call window.open() without a user gesture, for instance after waiting for a
    // bridge call.
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        s, accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Web context, content manager and the automation flag can be set only at construction, so
    // context_ and content_ must be filled before this runs.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings", s, "user-content-manager",
            content_.get(), "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    const auto& bg = options_.window.background;
    // GDK wants each channel from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
    GdkRGBA colour{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &colour);
    connectViewSignals(view_);

    // Only the embedded page may be shown in the main view. Navigation decisions do not tell
    // the main frame from an iframe (which may load other origins), responses do.
    g_signal_connect(view_, "decide-policy",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Impl*) -> gboolean {
                if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                    return FALSE;
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                    return FALSE;
                auto* request = webkit_response_policy_decision_get_request(response);
                // FALSE leaves the decision to WebKit's default, which is also how iframes and
                // other decision types pass. Only a main-frame response from another origin is
                // ignored, which cancels the load and keeps the current page.
                if (onOwnOrigin(webkit_uri_request_get_uri(request)))
                    return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }),
        this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, Impl* self) { self->quit(); }), this);
    g_signal_connect(view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, Impl* self) {
            // Other reasons, such as a process ended on request, bring up no dialog.
            if (reason != WEBKIT_WEB_PROCESS_CRASHED)
                return;
            auto* box = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                GTK_BUTTONS_OK, "%s",
                "The web process crashed and the application needs "
                "to be restarted.");
            gtk_window_set_title(GTK_WINDOW(box), "Error");
            // Blocks in a nested loop until the user answers. The process then ends at once with
            // status 1: run() does not return, and neither tearDown() nor the shut-down hook runs.
            gtk_dialog_run(GTK_DIALOG(box));
            std::_Exit(1);
        }),
        this);

    // Remember the press that may become a window drag; the page reports it a moment later.
    g_signal_connect(view_, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, Impl* self) -> gboolean {
            // FALSE passes the event on, so the page still receives the click.
            self->press_ = Press(event);
            return FALSE;
        }),
        this);
    g_signal_connect(view_, "button-release-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton*, Impl* self) -> gboolean {
            self->press_.held = false;
            return FALSE;
        }),
        this);
    // The window takes over the view's floating reference here; destroying the window later
    // destroys the view too.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    pauseViewWhileCovered(window_, GTK_WIDGET(view_));
}

// Signals every view of ours gets, the main view and popups alike.
void WebShell::Impl::connectViewSignals(WebKitWebView* view)
{
    // TRUE suppresses the engine's context menu. The callback takes no parameters because it needs
    // none of those the signal passes.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);
    g_signal_connect(view, "create",
        G_CALLBACK(+[](WebKitWebView* parent, WebKitNavigationAction*, Impl* self) -> GtkWidget* {
            return GTK_WIDGET(self->openPopup(parent));
        }),
        this);
}

// Answers a window.open() from any of our views. WebKit requires the new view to be related to its
// parent, which also makes it share the parent's web context. The popup goes through
// connectViewSignals() as well, so popups can open popups, but it gets no "decide-policy" handler
// and may therefore show other origins.
WebKitWebView* WebShell::Impl::openPopup(WebKitWebView* parent)
{
    // A popup gets a content manager of its own: no settings, no App, no relay, whatever it loads.
    GRef<WebKitUserContentManager> empty(webkit_user_content_manager_new());
    auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent, "settings",
        settings_.get(), "user-content-manager", empty.get(), nullptr));
    connectViewSignals(popup);
    // The top-level window is made only once WebKit says the view is ready, so a popup that closes
    // earlier never appears.
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, Impl* self) {
        auto* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(top), self->options_.window.width, self->options_.window.height);
        gtk_window_set_title(GTK_WINDOW(top), self->options_.window.title.c_str());
        gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
        self->popups_.insert(top);
        g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget* w, Impl* impl) { impl->popups_.erase(w); }), self);
        gtk_widget_show_all(top);
    }),
        this);
    g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* view, Impl*) {
        // For a view without a window, gtk_widget_get_toplevel() returns the view itself. That is
        // the case of a close before "ready-to-show", where only the view is left to destroy.
        if (auto* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top))
            gtk_widget_destroy(top);
        else
            gtk_widget_destroy(GTK_WIDGET(view));
    }),
        this);
    return popup;
}

void WebShell::Impl::serve(WebKitURISchemeRequest* request)
{
    GChars host(nullptr);
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
        host.reset(g_strdup(g_uri_get_host(uri)));
        g_uri_unref(uri);
    }
    // Gives null for a malformed escape, and the request then ends as not found, just like an
    // unknown path or another host.
    GChars path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    const PageFile* file = host && std::string_view(host.get()) == "localhost" && path
        ? findPageFile(options_.page, path.get())
        : nullptr;
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are static: the stream borrows them.
    GRef<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    std::string type(mimeTypeFor(file->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The content type above steers the engine; page script sees only these headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Prepares the call on the UI thread and runs it on a thread of its own, so slow operations do not
// freeze the window. A call that prepare() refuses is answered here without starting a thread.
void WebShell::Impl::handleCall(JSCValue* message, WebKitScriptMessageReply* reply)
{
    // Shared and not unique because the lambdas below become std::function objects, which must be
    // copyable.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    auto prepared = options_.bridge.prepare(messageJson(message));
    if (!prepared.error.empty()) {
        pending->answer({nullptr, prepared.error});
        return;
    }
    // The worker hands the reply back to the UI thread, so it is never touched elsewhere.
    calls_.start([this, run = std::move(prepared.run), pending = std::move(pending)]() mutable {
        // Runs on the worker thread. `this` stays valid there because calls_ is joined before the
        // object goes away.
        auto result = run();
        post([pending = std::move(pending), result = std::move(result)] { pending->answer(result); });
    });
}

void WebShell::Impl::handleWindowCommand(const std::string& command)
{
    if (command == "minimize")
        minimize();
    else if (command == "toggleMaximize")
        toggleMaximize();
    else if (command == "quit")
        quit();
    else if (command == "drag" && press_.held && press_.button == GDK_BUTTON_PRIMARY)
        gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button),
            static_cast<gint>(press_.xRoot), static_cast<gint>(press_.yRoot), press_.time);
}

std::string WebShell::Impl::run()
{
    // Unlike gtk_init(), this reports a missing display instead of ending the program, so the
    // caller gets an error text.
    if (!gtk_init_check(nullptr, nullptr))
        return "cannot open the display";
    buildWindow();
    // nullopt stands both for acceleration being off and for no usable GL context. The same answer
    // feeds the view's policy and what the page script is told about software painting.
    auto renderer = options_.acceleration != Acceleration::off ? probeGlRenderer() : std::nullopt;
    bool accelerated = useAcceleration(options_.acceleration, renderer);
    context_.reset(buildContext());
    content_.reset(buildContent(paintsInSoftware(options_.acceleration, renderer)));
    buildView(accelerated);

    // GLib runs these callbacks from the main loop and not inside the signal handler, so printing
    // and quit() are allowed. Continuing keeps the source installed for a repeated signal, and its
    // id valid until tearDown() removes it.
    for (int signal : {SIGINT, SIGTERM})
        signalSources_.push_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                std::cerr << "\nCtrl+C detected. Shutting down..." << std::endl;
                static_cast<Impl*>(self)->quit();
                return G_SOURCE_CONTINUE;
            },
            this));

    webkit_web_view_load_uri(view_, (std::string(pageOrigin) + "/").c_str());
    gtk_widget_show_all(window_);
    looping_ = true;
    gtk_main();
    looping_ = false;
    tearDown();
    return {};
}

// Runs on the UI thread after the loop has ended, in a fixed order: stop posted tasks, cut the
// callbacks, destroy the windows, run the hook, then wait for bridge calls. Answers that finish
// from here on are dropped, as their page is gone.
void WebShell::Impl::tearDown()
{
    *accepting_ = false;
    for (auto source : signalSources_)
        g_source_remove(source);
    signalSources_.clear();
    // Disconnect first: no page message may reach this object while the views go away.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(context_.get(), this);
    // Iterates over a copy: destroying a popup runs its "destroy" handler, which erases it from
    // popups_ and would invalidate the iterator.
    for (auto* popup : std::set(popups_))
        gtk_widget_destroy(popup);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    // Let the X server see the windows go before the shut-down hook, which may take seconds.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
    gdk_display_flush(gdk_display_get_default());

    // The hook is optional, and calling an empty std::function throws.
    if (options_.shutdownHook)
        options_.shutdownHook();
    // The grace period starts only now, after the hook, so calls that the hook causes to end have
    // the whole time to do so.
    if (!calls_.joinWithin(options_.callGrace)) {
        // A call stuck in I/O cannot be joined; ending here is the only bounded way out.
        std::cout.flush();
        std::cerr.flush();
        // Skips destructors and exit handlers, which could wait for the stuck thread again; that
        // is why the streams are flushed by hand first.
        std::_Exit(0);
    }
}

WebShell::WebShell(ShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) { }
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that class.
WebShell::~WebShell() = default;
std::string WebShell::run() { return impl_->run(); }
void WebShell::post(std::function<void()> task) { impl_->post(std::move(task)); }
void WebShell::minimize() { impl_->minimize(); }
void WebShell::toggleMaximize() { impl_->toggleMaximize(); }
void WebShell::quit() { impl_->quit(); }

} // namespace kestrova::shell
