// The native end of the page bridge: each message becomes one call answered once; callbacks, channel messages
// and events travel back as the answer to the page's one outstanding receive call, so the page needs no
// global object and the native side never evaluates script in it.

#include "core.hpp"

#include <moldura/json_member.hpp>
#include <moldura/local_origin.hpp>
#include <moldura/page_intake.hpp>
#include <moldura/permissions.hpp>
#include <moldura/url.hpp>

#include <algorithm>
#include <cstdio>

namespace moldura {

namespace {

constexpr std::string_view RECEIVE = "moldura:receive";
constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";
// A page may use the receive loop where it may listen for events: the loop is how events reach it.
constexpr std::string_view RECEIVE_ACCESS = "plugin:event|listen";
constexpr std::string_view RECEIVE_WAITING
    = "invalid page message: this page already has a receive call waiting";
constexpr std::string_view PAGE_GONE = "invalid page message: the page that sent it is gone";
constexpr std::string_view REPLY_TOO_LARGE = "the answer is larger than 1 MiB";
constexpr std::string_view TOO_MANY_LISTENERS = "listen refused: this page already has 1000 listeners";
// Room in a receive reply for {"ok":true,"value":[...]} around the deliveries.
constexpr std::size_t RECEIVE_ENVELOPE_BYTES = 64;

using json = nlohmann::ordered_json;

std::string json_text(const json& value)
{
    std::string text;
    append_json_text(text, value);
    return text;
}

// A callback or resource id: a member that is a number from 0 to 2^32 - 1.
std::optional<std::uint32_t> callback_id(const json& payload, std::string_view name)
{
    auto id = json_member<std::uint64_t>(payload, name);
    if (!id || *id > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(*id);
}

} // namespace

void Core::page_message(PageMessage message)
{
    auto reply = [weak = self, send = std::move(message.reply)](bool ok, json value) {
        auto body = reply_text(ok, value);
        if (body.size() > MAX_PAGE_REPLY_BYTES)
            body = refusal_reply(REPLY_TOO_LARGE);
        auto core = weak.lock();
        if (!core)
            return;
        if (core->on_ui_thread())
            send(std::move(body));
        else
            core->post([send, body = std::move(body)]() mutable { send(std::move(body)); });
    };
    Invoke invoke;
    invoke.responder = Responder(std::move(reply));

    auto label = window_label(message.window);
    if (!label)
        return invoke.responder.reject("the calling web view belongs to no window");
    auto reading = read_page_message(message.body);
    if (!reading.call)
        return invoke.responder.reject(reading.refusal);
    auto& call = reading.call;

    invoke.command = std::move(call->command);
    invoke.window_id = message.window;
    invoke.webview_label = *label;
    invoke.window_label = std::move(*label);
    // The engine's own account of the page, never what the page says of itself.
    invoke.page_url = backend->current_url(message.window).value_or("");
    invoke.payload = std::move(call->payload);

    // A message of a page that the window has since replaced finds nothing of that page left to talk to.
    if (page_outbox(invoke.window_id, message.page).page > message.page)
        return invoke.responder.reject(PAGE_GONE);
    if (invoke.command == RECEIVE)
        return receive(invoke, message.page);
    if (invoke.command.starts_with("plugin:")) {
        if (auto refusal = refuse_access(invoke)) {
            invoke.responder.reject(*refusal);
            return;
        }
    }
    dispatch(invoke);
}

Core::Outbox& Core::page_outbox(WindowId window, std::uint64_t page)
{
    auto& outbox = outboxes[window];
    if (page <= outbox.page)
        return outbox;
    if (outbox.waiting)
        outbox.waiting->reject(PAGE_GONE);
    forget_listeners(window);
    outbox = Outbox {};
    outbox.page = page;
    return outbox;
}

// The page's one outstanding call that carries deliveries back; a second one from the same page is refused
// and the first keeps its place, so no script of the page can take the loop away from the page's own.
void Core::receive(Invoke& invoke, std::uint64_t page)
{
    Invoke as_listener = invoke;
    as_listener.command = RECEIVE_ACCESS;
    if (auto refusal = refuse_access(as_listener))
        return invoke.responder.reject(*refusal);
    auto& outbox = page_outbox(invoke.window_id, page);
    if (outbox.waiting && !outbox.waiting->answered())
        return invoke.responder.reject(RECEIVE_WAITING);
    outbox.waiting = invoke.responder;
    answer_waiting(outbox);
}

// Answers the waiting receive call with as many deliveries, oldest first, as one reply may carry; the rest
// wait for the next call.
void Core::answer_waiting(Outbox& outbox)
{
    if (!outbox.waiting || outbox.deliveries.empty())
        return;
    json batch = json::array();
    std::size_t used = RECEIVE_ENVELOPE_BYTES;
    while (!outbox.deliveries.empty() && used + outbox.deliveries.front().bytes + 1 <= MAX_PAGE_REPLY_BYTES) {
        auto& delivery = outbox.deliveries.front();
        used += delivery.bytes + 1;
        outbox.bytes -= delivery.bytes;
        batch.push_back(std::move(delivery.value));
        outbox.deliveries.pop_front();
    }
    outbox.dropping = false;
    auto waiting = std::move(*outbox.waiting);
    outbox.waiting.reset();
    waiting.resolve(std::move(batch));
}

void Core::enqueue(WindowId window, std::size_t bytes, const std::function<json()>& make)
{
    auto& outbox = outboxes[window];
    bool fits = bytes + 1 + RECEIVE_ENVELOPE_BYTES <= MAX_PAGE_REPLY_BYTES
        && outbox.deliveries.size() < MAX_PENDING_DELIVERIES
        && outbox.bytes + bytes <= MAX_PENDING_DELIVERY_BYTES;
    if (!fits) {
        if (!std::exchange(outbox.dropping, true)) {
            std::fprintf(stderr,
                "moldura: the page of window %llu does not take its deliveries; further ones are dropped "
                "until "
                "it does\n",
                static_cast<unsigned long long>(window));
        }
        return;
    }
    outbox.deliveries.push_back({ make(), bytes });
    outbox.bytes += bytes;
    answer_waiting(outbox);
}

void Core::forget_listeners(WindowId window)
{
    std::erase_if(listeners, [window](const auto& entry) { return entry.second.window == window; });
}

std::optional<std::string> Core::refuse_access(const Invoke& invoke) const
{
    // Without permission data no page may call any plugin command.
    if (!context.permissions)
        return access_refused(invoke.command);
    auto url = Url::parse(invoke.page_url);
    AccessRequest request {
        .command = invoke.command,
        .window = invoke.window_label,
        .webview = invoke.webview_label,
        .local_origin = url && is_local_application_origin(*url),
        .url = invoke.page_url,
    };
    auto allowed = check_access(*context.permissions, request);
    if (!allowed)
        return allowed.error();
    // A test may refuse more than the permission data does, never less.
    for (const auto& check : extra_access_checks) {
        if (auto refusal = check(invoke))
            return refusal;
    }
    return std::nullopt;
}

void Core::dispatch(Invoke& invoke)
{
    auto app = App(self.lock());
    constexpr std::string_view prefix = "plugin:";
    std::string_view command = invoke.command;
    if (command.starts_with(prefix)) {
        auto rest = command.substr(prefix.size());
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            auto name = rest.substr(0, bar);
            auto plugin_command = rest.substr(bar + 1);
            for (auto& plugin : plugins) {
                if (plugin.name == name && plugin.invoke && plugin.invoke(app, plugin_command, invoke))
                    return;
            }
            if (builtin_command(name, plugin_command, invoke))
                return;
        }
    } else {
        for (auto& handler : invoke_handlers) {
            if (handler(app, invoke))
                return;
        }
    }
    invoke.responder.reject("command " + invoke.command + " not found");
}

bool Core::deliver(WindowId window, std::uint32_t callback, nlohmann::ordered_json payload)
{
    if (!on_ui_thread()) {
        return post([weak = self, window, callback, payload = std::move(payload)]() mutable {
            if (auto core = weak.lock())
                core->deliver(window, callback, std::move(payload));
        });
    }
    if (!window_label(window))
        return false;
    json delivery { { "callback", callback }, { "payload", std::move(payload) } };
    auto bytes = json_text(delivery).size();
    enqueue(window, bytes, [&] { return std::move(delivery); });
    return true;
}

bool Core::emit(std::optional<std::string> label, std::string event, nlohmann::ordered_json payload)
{
    if (!on_ui_thread()) {
        return post([weak = self, label = std::move(label), event = std::move(event),
                        payload = std::move(payload)]() mutable {
            if (auto core = weak.lock())
                core->emit(std::move(label), std::move(event), std::move(payload));
        });
    }
    // In the order the listeners were added (the map's, by id), as the page added them.
    std::vector<std::pair<std::uint64_t, const Listener*>> reached;
    for (const auto& [id, listener] : listeners) {
        if (listener.event != event)
            continue;
        if (label && window_label(listener.window) != *label)
            continue;
        reached.emplace_back(id, &listener);
    }
    // The payload is written out once; each delivery's length is its own envelope's around it, so that a
    // delivery the page's outbox has no room for costs no copy.
    auto payload_bytes = json_text(payload).size();
    for (const auto& [id, listener] : reached) {
        auto envelope = [&, id = id, listener = listener](json inner) {
            return json { { "callback", listener->handler },
                { "payload", { { "event", event }, { "id", id }, { "payload", std::move(inner) } } } };
        };
        auto bytes = json_text(envelope(nullptr)).size() - std::string_view("null").size() + payload_bytes;
        enqueue(listener->window, bytes, [&] { return envelope(payload); });
    }
    return true;
}

void Core::forget_window(WindowId window)
{
    outboxes.erase(window);
    forget_listeners(window);
}

// The shell's own plugins: events and resource handles.
bool Core::builtin_command(std::string_view plugin, std::string_view command, Invoke& invoke)
{
    const auto& payload = invoke.payload;

    if (plugin == "event" && command == "listen") {
        auto event = json_member<std::string>(payload, "event");
        auto handler = callback_id(payload, "handler");
        if (!event || !handler) {
            invoke.responder.reject("listen needs an event name and a handler");
            return true;
        }
        auto& outbox = outboxes[invoke.window_id];
        if (outbox.listeners >= MAX_LISTENERS_PER_PAGE) {
            invoke.responder.reject(TOO_MANY_LISTENERS);
            return true;
        }
        auto id = next_listener_id++;
        listeners.emplace(id, Listener { invoke.window_id, *event, *handler });
        ++outbox.listeners;
        invoke.responder.resolve(id);
        return true;
    }
    if (plugin == "event" && command == "unlisten") {
        if (auto id = json_member<std::uint64_t>(payload, "eventId")) {
            auto found = listeners.find(*id);
            if (found != listeners.end() && found->second.window == invoke.window_id) {
                listeners.erase(found);
                --outboxes[invoke.window_id].listeners;
            }
        }
        invoke.responder.resolve(nullptr);
        return true;
    }
    if (plugin == "event" && (command == "emit" || command == "emit_to")) {
        auto event = json_member<std::string>(payload, "event");
        if (!event) {
            invoke.responder.reject("emit needs an event name");
            return true;
        }
        std::optional<std::string> label;
        if (command == "emit_to") {
            const json* target = find_member(payload, "target");
            label = target ? json_member<std::string>(*target, "label") : std::nullopt;
            if (!label) {
                invoke.responder.reject("emit_to needs a target label");
                return true;
            }
        }
        emit(label, *event, payload.value("payload", nlohmann::ordered_json()));
        invoke.responder.resolve(nullptr);
        return true;
    }
    if (plugin == "resources" && command == "close") {
        auto rid = callback_id(payload, "rid");
        std::lock_guard lock(resources_mutex);
        if (!rid || resources.erase(*rid) == 0) {
            invoke.responder.reject("resource id invalid");
            return true;
        }
        invoke.responder.resolve(nullptr);
        return true;
    }
    return false;
}

// ---- Channel ----

std::optional<Channel> Channel::from(
    const App& app, const Invoke& invoke, const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto text = value.get<std::string>();
    if (!text.starts_with(CHANNEL_PREFIX))
        return std::nullopt;
    auto digits = text.substr(CHANNEL_PREFIX.size());
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    auto id = std::stoull(digits);
    if (id > UINT32_MAX)
        return std::nullopt;
    return Channel(detail::Internals::core(app), invoke.window_id, static_cast<std::uint32_t>(id));
}

bool Channel::send(nlohmann::ordered_json message)
{
    auto index = index_->fetch_add(1);
    return core_->deliver(window_, callback_, { { "index", index }, { "message", std::move(message) } });
}

void Channel::close()
{
    auto index = index_->fetch_add(1);
    core_->deliver(window_, callback_, { { "index", index }, { "end", true } });
}

// ---- App ----

bool App::emit(std::string event, nlohmann::ordered_json payload) const
{
    return core_->emit(std::nullopt, std::move(event), std::move(payload));
}

bool App::emit_to(std::string label, std::string event, nlohmann::ordered_json payload) const
{
    return core_->emit(std::move(label), std::move(event), std::move(payload));
}

std::uint32_t App::add_resource(std::shared_ptr<void> resource) const
{
    std::lock_guard lock(core_->resources_mutex);
    auto rid = core_->next_resource_id++;
    core_->resources.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<void> App::resource(std::uint32_t rid) const
{
    std::lock_guard lock(core_->resources_mutex);
    auto found = core_->resources.find(rid);
    return found == core_->resources.end() ? nullptr : found->second;
}

} // namespace moldura
