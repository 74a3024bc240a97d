#include "shell/gtk/automation.hpp"

#include "shell/gtk/signal.hpp"

namespace kestrova::shell::gtk {

Automation::Automation(WebKitWebContext* context) : context_(context)
{
    webkit_web_context_set_automation_allowed(context_, TRUE);
    connect<&Automation::onStarted>(context_, "automation-started", this);
}

void Automation::offer(WebKitWebView* mainView) { mainView_ = mainView; }

void Automation::withdraw()
{
    g_signal_handlers_disconnect_by_data(context_, this);
    mainView_ = nullptr;
}

void Automation::onStarted(WebKitWebContext*, WebKitAutomationSession* session)
{
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kestrova");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    connect<&Automation::onCreateWebView>(session, "create-web-view", this);
}

WebKitWebView* Automation::onCreateWebView(WebKitAutomationSession*)
{
    if (handedOut_)
        return nullptr;
    handedOut_ = true;
    return mainView_;
}

} // namespace kestrova::shell::gtk
