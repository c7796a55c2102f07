// The page-to-native channel: window.webkit.messageHandlers.moldura.postMessage(text) reaches the host as a
// page message, and the promise the page holds settles with the one reply the host gives.
//
// WebKit reads a reply's value through a JavaScript context of its own, one for the whole process
// (webkit_script_message_reply_return_value takes the value's raw JavaScript value and serialises it in that
// context, whatever context the value came from). It makes that context afresh once it has gone unused for 10
// s. A value of any other context belongs to another virtual machine, whose heap, lock and string tables the
// reading then mixes up with its own: under load that corrupts memory. So a reply is built only in the
// context of the last value WebKit itself handed over (a page's message, or the result of an empty script
// evaluated for that purpose), and only while that context is certainly still WebKit's own.

#include "backend_state.hpp"

#include <moldura/page_intake.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moldura {

template <> struct RefCounting<WebKitScriptMessageReply> {
    static constexpr bool is_gobject = false;
    static void ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};

} // namespace moldura

namespace moldura::gtk {

using Reply = GRef<WebKitScriptMessageReply>;

// A reply whose count only the user-interface thread touches: taken there, it is answered and dropped there.
// Never taken (the loop ended before it could be answered), it goes with the process like every unanswered
// reply, since nothing may touch the engine any more.
class UiReply {
public:
    explicit UiReply(Reply reply)
        : reply_(std::move(reply))
    {
    }
    // Copyable only because std::function asks it; the work posted to the loop is moved, never copied.
    UiReply(const UiReply&) = default;
    UiReply(UiReply&&) noexcept = default;
    UiReply& operator=(const UiReply&) = delete;
    ~UiReply() { static_cast<void>(reply_.release()); }

    // On the user-interface thread only.
    Reply take() { return std::move(reply_); }

private:
    Reply reply_;
};

using Clock = std::chrono::steady_clock;

// Well inside WebKit's 10 s, so that a context seen this recently cannot have been replaced yet.
constexpr auto context_trusted_for = std::chrono::seconds(2);
// An evaluation that fails (the page navigating away at that moment) is tried again this often.
constexpr int refresh_attempts = 3;

struct PageReplies {
    // The backend is reached only while the gate is open, that is while the loop runs and the backend lives.
    std::shared_ptr<LoopGate> gate;
    BackendState* backend = nullptr;
    GRef<JSCContext> context;
    Clock::time_point seen {};
    // Replies waiting for a context that is certainly WebKit's.
    std::vector<std::pair<UiReply, std::string>> parked;
    bool refreshing = false;
    int failed_refreshes = 0;

    PageReplies() = default;
    PageReplies(const PageReplies&) = delete;
    PageReplies& operator=(const PageReplies&) = delete;
};

namespace {

constexpr const char* dropped_reply = "moldura: the message was dropped without a reply";
constexpr const char* unreadable_reply = "moldura: the reply is not JSON";
constexpr const char* undeliverable_reply = "moldura: the reply could not be handed to the page";
// Runs in a world of its own, so that the page sees nothing of it.
constexpr const char* refresh_world = "moldura-replies";

// WebKit just used this context for a value it handed over, or for a reply.
void context_seen(PageReplies& replies, JSCContext* context)
{
    if (replies.context.get() != context)
        replies.context = add_ref(context);
    replies.seen = Clock::now();
}

JSCContext* trusted_context(PageReplies& replies)
{
    if (!replies.context || Clock::now() - replies.seen >= context_trusted_for)
        return nullptr;
    return replies.context.get();
}

void return_value(PageReplies& replies, JSCContext* context, Reply reply, const std::string& json)
{
    // The page parses the text itself: an object built here would reach it with its members reordered.
    auto value = adopt_ref(jsc_value_new_string(context, json.c_str()));
    if (jsc_context_get_exception(context) || !value) {
        jsc_context_clear_exception(context);
        webkit_script_message_reply_return_error_message(reply.get(), unreadable_reply);
        return;
    }
    webkit_script_message_reply_return_value(reply.get(), value.get());
    // The reply used WebKit's context, which this is: it stays WebKit's for another 10 s.
    context_seen(replies, context);
}

void answer_parked(PageReplies& replies, JSCContext* context)
{
    auto parked = std::exchange(replies.parked, {});
    for (auto& [waiting, json] : parked) {
        Reply reply = waiting.take();
        if (context)
            return_value(replies, context, std::move(reply), json);
        else
            webkit_script_message_reply_return_error_message(reply.get(), undeliverable_reply);
    }
}

WebKitWebView* any_live_view(BackendState& backend)
{
    for (auto& [id, window] : backend.windows) {
        if (!window->gone && window->view)
            return window->view;
    }
    return nullptr;
}

void refresh(std::shared_ptr<PageReplies> replies);

void on_refreshed(GObject* source, GAsyncResult* result, gpointer data)
{
    auto weak = std::unique_ptr<std::weak_ptr<PageReplies>>(static_cast<std::weak_ptr<PageReplies>*>(data));
    GError* raw_error = nullptr;
    auto value
        = adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorHandle error(raw_error);
    auto replies = weak->lock();
    if (!replies || replies->gate->closed())
        return;
    replies->refreshing = false;
    if (!value) {
        if (++replies->failed_refreshes < refresh_attempts)
            return refresh(replies);
        replies->failed_refreshes = 0;
        return answer_parked(*replies, nullptr);
    }
    replies->failed_refreshes = 0;
    // WebKit made this value in its context a moment ago.
    context_seen(*replies, jsc_value_get_context(value.get()));
    answer_parked(*replies, replies->context.get());
}

// Has WebKit hand over a value again, so that its context is known afresh.
void refresh(std::shared_ptr<PageReplies> replies)
{
    if (replies->refreshing)
        return;
    WebKitWebView* view = any_live_view(*replies->backend);
    if (!view)
        return answer_parked(*replies, nullptr);
    replies->refreshing = true;
    webkit_web_view_evaluate_javascript(view, "undefined", -1, refresh_world, nullptr, nullptr, on_refreshed,
        new std::weak_ptr<PageReplies>(replies));
}

void settle(const std::shared_ptr<PageReplies>& replies, Reply reply, const std::string& json)
{
    if (!is_json_text(json)) {
        webkit_script_message_reply_return_error_message(reply.get(), unreadable_reply);
        return;
    }
    if (JSCContext* context = trusted_context(*replies))
        return return_value(*replies, context, std::move(reply), json);
    replies->parked.emplace_back(UiReply(std::move(reply)), json);
    refresh(replies);
}

// Owns the engine's reply until it is answered; dropped unanswered, it rejects the page's promise.
class PendingReply {
public:
    PendingReply(
        WebKitScriptMessageReply* reply, std::shared_ptr<LoopGate> gate, std::shared_ptr<PageReplies> replies)
        : reply_(add_ref(reply))
        , gate_(std::move(gate))
        , replies_(std::move(replies))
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
        gate_->run_on_ui([waiting = std::move(reply_)]() mutable {
            Reply reply = waiting.take();
            webkit_script_message_reply_return_error_message(reply.get(), dropped_reply);
        });
    }

    void answer(std::string json)
    {
        if (answered_.exchange(true))
            return;
        gate_->run_on_ui([replies = replies_, waiting = std::move(reply_), json = std::move(json)]() mutable {
            settle(replies, waiting.take(), json);
        });
    }

private:
    UiReply reply_;
    std::shared_ptr<LoopGate> gate_;
    std::shared_ptr<PageReplies> replies_;
    std::atomic<bool> answered_ { false };
};

// UTF-16 units of well-formed UTF-8 text: one a character, two for one past the basic plane.
std::size_t utf16_units(std::string_view text)
{
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

// The message as UTF-8 bytes, or the sentence that refuses it. Only text is taken: any other value would
// reach the host through the engine's conversion, which loses what it cannot represent (a BigInt becomes
// null). The text is measured first by its length, which the engine keeps on the string itself, so that
// text over the limit in UTF-16 units (which UTF-8 never undercuts) is never converted. The engine's
// conversion to UTF-8 stops at a lone surrogate without a word: text that comes back shorter than it was
// is not well-formed. Nothing is compiled or run in the engine for this.
std::expected<std::string, std::string_view> message_text(JSCValue* value)
{
    if (!jsc_value_is_string(value))
        return std::unexpected(page_refusals::not_text);
    auto length = adopt_ref(jsc_value_object_get_property(value, "length"));
    double units = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
    jsc_context_clear_exception(jsc_value_get_context(value));
    if (units < 0)
        return std::unexpected(page_refusals::not_text);
    if (units > static_cast<double>(MAX_PAGE_MESSAGE_BYTES))
        return std::unexpected(page_refusals::too_large);

    auto bytes = adopt_ref(jsc_value_to_string_as_bytes(value));
    if (!bytes)
        return std::unexpected(page_refusals::not_text);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string text(data ? data : "", data ? size : 0);
    if (static_cast<double>(utf16_units(text)) != units)
        return std::unexpected(page_refusals::not_text);
    return text;
}

std::shared_ptr<PageReplies> page_replies(BackendState& backend)
{
    if (!backend.page_replies) {
        backend.page_replies = std::make_shared<PageReplies>();
        backend.page_replies->gate = backend.gate;
        backend.page_replies->backend = &backend;
    }
    return backend.page_replies;
}

gboolean on_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* window = static_cast<ProgramWindow*>(data);
    auto& backend = *window->backend;
    auto replies = page_replies(backend);
    // WebKit made the message's value in its own context just now.
    context_seen(*replies, jsc_value_get_context(value));
    auto pending = std::make_shared<PendingReply>(reply, backend.gate, replies);
    if (window->gone || !backend.host || backend.tearing_down)
        return TRUE;
    auto text = message_text(value);
    if (!text) {
        pending->answer(refusal_reply(text.error()));
        return TRUE;
    }
    auto keep = window->shared_from_this();
    backend.host->page_message(PageMessage {
        window->id,
        std::move(*text),
        [pending](std::string reply_json) { pending->answer(std::move(reply_json)); },
        window->page,
    });
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<ProgramWindow*>(data)->page;
}

} // namespace

void connect_page_channel(ProgramWindow& window)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window.content, "moldura", nullptr);
    g_signal_connect(
        window.content, "script-message-with-reply-received::moldura", G_CALLBACK(on_message), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
}

} // namespace moldura::gtk
