#include "shell/gtk/main_view.hpp"

#include "shell/gtk/script_dialogs.hpp"
#include "shell/gtk/signal.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_origin.hpp"

#include <string>

namespace kestrova::shell::gtk {

GRef<WebKitSettings> makeViewSettings(bool accelerated)
{
    GRef<WebKitSettings> settings(webkit_settings_new());
    auto* s = settings.get();
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        s, accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

MainView::MainView(const ShellOptions& options, WebKitWebContext* context, WebKitSettings* settings,
    WebKitUserContentManager* content, EngineEvents& events)
    : events_(events),
      view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
          "user-content-manager", content, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr)))
{
    const auto& bg = options.window.background;
    GdkRGBA colour{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &colour);
    connect<&MainView::onDecidePolicy>(view_, "decide-policy", this);
    connect<&MainView::onClose>(view_, "close", this);
    connect<&MainView::onWebProcessTerminated>(view_, "web-process-terminated", this);
    titleScriptDialogs(view_, options.window.dialogTitle);
}

std::string MainView::documentUrl() const
{
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void MainView::loadPage() { webkit_web_view_load_uri(view_, (std::string(enginePageOrigin) + "/").c_str()); }

// Only the embedded page may be shown in the main view. Navigation decisions do not tell the
// main frame from an iframe (which may load other origins), responses do.
gboolean MainView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri && onPageOrigin(enginePageOrigin, uri))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void MainView::onClose(WebKitWebView*) { events_.closeRequested(); }

void MainView::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason)
{
    if (reason != WEBKIT_WEB_PROCESS_CRASHED)
        return;
    auto* parent = gtk_widget_get_toplevel(GTK_WIDGET(view));
    auto* box = gtk_message_dialog_new(GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL,
        GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", "The web process crashed and the application needs to be restarted.");
    gtk_window_set_title(GTK_WINDOW(box), "Error");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // The ordinary way out, so the shut-down hook still unlists the machine and stops the container.
    events_.closeRequested();
}

} // namespace kestrova::shell::gtk
