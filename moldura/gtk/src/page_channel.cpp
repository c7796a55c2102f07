// The page-to-native channel: window.webkit.messageHandlers.moldura.postMessage(text) reaches the host as a
// page message, and the promise the page holds settles with the one reply the host gives.

#include "backend_state.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <utility>

namespace moldura::gtk {

namespace {

constexpr const char* dropped_reply = "moldura: the message was dropped without a reply";
constexpr const char* unreadable_reply = "moldura: the reply is not JSON";

// JSON values are parsed in a context of their own; the engine copies them into the page.
JSCContext* json_context()
{
    static JSCContext* context = jsc_context_new();
    return context;
}

void settle(WebKitScriptMessageReply* reply, const std::string& json)
{
    // The page parses the text itself: an object built here would reach it with its members reordered.
    JSCContext* context = json_context();
    JSCValue* value = nlohmann::json::accept(json) ? jsc_value_new_string(context, json.c_str()) : nullptr;
    if (JSCException* exception = jsc_context_get_exception(context); exception || !value) {
        jsc_context_clear_exception(context);
        webkit_script_message_reply_return_error_message(reply, unreadable_reply);
    } else {
        webkit_script_message_reply_return_value(reply, value);
    }
    if (value)
        g_object_unref(value);
    webkit_script_message_reply_unref(reply);
}

// Owns the engine's reply until it is answered; dropped unanswered, it rejects the page's promise.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<LoopGate> gate)
        : reply_(webkit_script_message_reply_ref(reply))
        , gate_(std::move(gate))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply()
    {
        if (answered_.exchange(true))
            return;
        // Dropped on another thread after the loop has ended, it cannot be answered; it goes with the
        // process.
        gate_->run_on_ui([reply = reply_] {
            webkit_script_message_reply_return_error_message(reply, dropped_reply);
            webkit_script_message_reply_unref(reply);
        });
    }

    void answer(std::string json)
    {
        if (answered_.exchange(true))
            return;
        gate_->run_on_ui([reply = reply_, json = std::move(json)] { settle(reply, json); });
    }

private:
    WebKitScriptMessageReply* reply_;
    std::shared_ptr<LoopGate> gate_;
    std::atomic<bool> answered_ { false };
};

std::string message_body(JSCValue* value)
{
    // The page sends its message as JSON text; any other value is passed on in its JSON form.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        std::string body = text ? text : "";
        g_free(text);
        return body;
    }
    char* json = jsc_value_to_json(value, 0);
    std::string body = json ? json : "null";
    g_free(json);
    return body;
}

gboolean on_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    auto& backend = *window->backend;
    auto pending = std::make_shared<PendingReply>(reply, backend.gate);
    if (window->gone || !backend.host || backend.tearing_down)
        return TRUE;
    auto keep = window->shared_from_this();
    backend.host->page_message(PageMessage {
        window->id,
        message_body(value),
        [pending](std::string reply_json) { pending->answer(std::move(reply_json)); },
    });
    return TRUE;
}

} // namespace

void connect_page_channel(ProgramWindow& window)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window.content, "moldura", nullptr);
    g_signal_connect(
        window.content, "script-message-with-reply-received::moldura", G_CALLBACK(on_message), &window);
}

} // namespace moldura::gtk
