#pragma once
// WebDriver sessions, for tests only: the browser calls itself "kestrova" and a session drives
// the main view (one window per program, so only the first session gets it). UI thread only.

#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

class Automation {
public:
    // Allows automation on `context`, which outlives this object.
    explicit Automation(WebKitWebContext* context);
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;

    void offer(WebKitWebView* mainView);
    void withdraw(); // no new session, and no view for one already started

private:
    void onStarted(WebKitWebContext* context, WebKitAutomationSession* session);
    WebKitWebView* onCreateWebView(WebKitAutomationSession* session);

    WebKitWebContext* context_;
    WebKitWebView* mainView_ = nullptr;
    bool handedOut_ = false;
};

} // namespace kestrova::shell::gtk
