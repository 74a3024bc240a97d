#pragma once
// The bridge on WebKit: a content manager holding the page-world API script, the relay in its
// isolated world and the two message handlers, whose messages go to the shell. Only the main
// view gets it; popups and iframes never see the handlers. UI thread only.

#include "shell/engine.hpp"
#include "shell/gtk/glib_ptr.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace kestrova::shell::gtk {

class PageChannel {
public:
    // `documentUrl` gives the address of the document the main view shows, the messages' source.
    PageChannel(const ShellOptions& options, EngineEvents& events, bool softwareRendered,
        std::function<std::string()> documentUrl);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    WebKitUserContentManager* content() const { return content_.get(); }
    void disconnect(); // no message reaches the shell afterwards
    // Documents loaded from now on get the options' current page settings.
    void injectScripts(const ShellOptions& options);

private:
    gboolean onCall(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);
    gboolean onWindowMessage(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply);

    EngineEvents& events_;
    bool softwareRendered_;
    std::function<std::string()> documentUrl_;
    GRef<WebKitUserContentManager> content_;
};

} // namespace kestrova::shell::gtk
