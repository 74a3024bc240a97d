#include "shell/gtk/page_channel.hpp"

#include "shell/gtk/relay_script.hpp"
#include "shell/gtk/signal.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scripts.hpp"

#include <memory>
#include <string>
#include <utility>

namespace kestrova::shell::gtk {
namespace {

// One pending page promise. Created, answered and released on the UI thread only.
class PendingReply {
public:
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
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const BridgeResult& result) const
    {
        if (!result) {
            webkit_script_message_reply_return_error_message(reply_, result.error().message.c_str());
            return;
        }
        auto json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GRef<JSCValue> value(jsc_value_new_from_json(context_, json.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

nlohmann::json messageJson(JSCValue* value)
{
    GChars text(jsc_value_to_json(value, 0));
    return nlohmann::json::parse(text ? text.get() : "", nullptr, false);
}

void addScript(WebKitUserContentManager* content, WebKitUserScript* script)
{
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

PageChannel::PageChannel(const ShellOptions& options, EngineEvents& events, bool softwareRendered,
    std::function<std::string()> documentUrl)
    : events_(events),
      softwareRendered_(softwareRendered),
      documentUrl_(std::move(documentUrl)),
      content_(webkit_user_content_manager_new())
{
    const std::string world(bridgeWorld);
    injectScripts(options);
    for (auto name : {bridgeHandler, windowHandler}) {
        std::string handler(name);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content(), handler.c_str(), world.c_str());
    }
    const std::string received = "script-message-with-reply-received::";
    connect<&PageChannel::onCall>(content(), (received + std::string(bridgeHandler)).c_str(), this);
    connect<&PageChannel::onWindowMessage>(content(), (received + std::string(windowHandler)).c_str(), this);
}

void PageChannel::injectScripts(const ShellOptions& options)
{
    webkit_user_content_manager_remove_all_scripts(content());
    const std::string ownPage = std::string(enginePageOrigin) + "/*";
    const char* ownPages[] = {ownPage.c_str(), nullptr};
    const std::string world(bridgeWorld);
    auto api = pageApiScript(enginePageOrigin, options.bridge.names(), options.pageSettings, softwareRendered_);
    auto relay = relayScript(enginePageOrigin);
    addScript(content(),
        webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownPages, nullptr));
    addScript(content(),
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), ownPages, nullptr));
}

void PageChannel::disconnect() { g_signal_handlers_disconnect_by_data(content(), this); }

gboolean PageChannel::onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply)
{
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    events_.pageCall(
        documentUrl_(), messageJson(message), [pending](const BridgeResult& result) { pending->answer(result); });
    return TRUE;
}

gboolean PageChannel::onWindowMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply)
{
    GChars command(jsc_value_to_string(message));
    PendingReply(reply, jsc_value_get_context(message)).answer(nlohmann::json(nullptr));
    events_.windowCommand(documentUrl_(), command ? command.get() : "");
    return TRUE;
}

} // namespace kestrova::shell::gtk
