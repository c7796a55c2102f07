// The native end of the page bridge: each message becomes one call answered once; callbacks, channel messages
// and events travel back as the answer to the page's one outstanding receive call, so the page needs no global
// object and the native side never evaluates script in it.

#include "core.hpp"

#include <moldura/local_origin.hpp>
#include <moldura/permissions.hpp>
#include <moldura/url.hpp>

#include <random>

namespace moldura {

namespace {

constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;
constexpr std::string_view RECEIVE = "moldura:receive";
constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

std::optional<std::uint32_t> callback_id(const nlohmann::ordered_json& value)
{
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX)
        return std::nullopt;
    return value.get<std::uint32_t>();
}

} // namespace

void Core::page_message(PageMessage message)
{
    auto reply = [weak = self, send = message.reply](bool ok, nlohmann::ordered_json value) {
        auto body = nlohmann::ordered_json { { "ok", ok }, { ok ? "value" : "error", std::move(value) } }.dump();
        auto core = weak.lock();
        if (!core)
            return;
        if (core->on_ui_thread())
            send(body);
        else
            core->post([send, body] { send(body); });
    };
    Invoke invoke;
    invoke.responder = Responder(std::move(reply));

    auto entry = find_window(message.window);
    if (!entry)
        return invoke.responder.reject("the calling web view belongs to no window");
    if (message.body.size() > MAX_MESSAGE_BYTES)
        return invoke.responder.reject("invalid page message: larger than 1 MiB");
    auto parsed = nlohmann::ordered_json::parse(message.body, nullptr, false);
    if (!parsed.is_object())
        return invoke.responder.reject("invalid page message: not an object");
    auto cmd = parsed.find("cmd");
    auto payload = parsed.find("payload");
    if (cmd == parsed.end() || !cmd->is_string() || payload == parsed.end())
        return invoke.responder.reject("invalid page message: cmd and payload are required");

    invoke.command = cmd->get<std::string>();
    invoke.window_id = entry->id;
    invoke.window_label = entry->label;
    invoke.webview_label = entry->label;
    // The engine's own account of the page, never what the page says of itself.
    invoke.page_url = backend->current_url(message.window).value_or("");
    invoke.payload = std::move(*payload);

    if (invoke.command == RECEIVE) {
        auto& outbox = outboxes[entry->id];
        if (outbox.waiting)
            outbox.waiting->reject("another receive call took its place");
        outbox.waiting = invoke.responder;
        if (!outbox.deliveries.empty()) {
            outbox.waiting->resolve(std::exchange(outbox.deliveries, {}));
            outbox.waiting.reset();
        }
        return;
    }
    if (invoke.command.starts_with("plugin:")) {
        if (auto refusal = refuse_access(invoke)) {
            invoke.responder.reject(*refusal);
            return;
        }
    }
    dispatch(invoke);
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
    if (!find_window(window))
        return false;
    auto& outbox = outboxes[window];
    outbox.deliveries.push_back({ { "callback", callback }, { "payload", std::move(payload) } });
    if (outbox.waiting) {
        outbox.waiting->resolve(std::exchange(outbox.deliveries, {}));
        outbox.waiting.reset();
    }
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
    for (const auto& listener : listeners) {
        if (listener.event != event)
            continue;
        if (label) {
            auto entry = find_window(listener.window);
            if (!entry || entry->label != *label)
                continue;
        }
        deliver(listener.window, listener.handler,
            nlohmann::ordered_json { { "event", event }, { "id", listener.id }, { "payload", payload } });
    }
    return true;
}

void Core::forget_window(WindowId window)
{
    outboxes.erase(window);
    std::erase_if(listeners, [window](const Listener& l) { return l.window == window; });
}

// The shell's own plugins: events and resource handles.
bool Core::builtin_command(std::string_view plugin, std::string_view command, Invoke& invoke)
{
    const auto& payload = invoke.payload;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string())
            return std::nullopt;
        return payload[key].get<std::string>();
    };

    if (plugin == "event" && command == "listen") {
        auto event = text("event");
        auto handler = payload.is_object() && payload.contains("handler") ? callback_id(payload["handler"]) : std::nullopt;
        if (!event || !handler) {
            invoke.responder.reject("listen needs an event name and a handler");
            return true;
        }
        auto id = next_listener_id++;
        listeners.push_back({ id, invoke.window_id, *event, *handler });
        invoke.responder.resolve(id);
        return true;
    }
    if (plugin == "event" && command == "unlisten") {
        auto id = payload.is_object() && payload.contains("eventId") ? payload["eventId"] : nlohmann::ordered_json();
        std::erase_if(listeners, [&](const Listener& l) { return l.window == invoke.window_id && id == l.id; });
        invoke.responder.resolve(nullptr);
        return true;
    }
    if (plugin == "event" && (command == "emit" || command == "emit_to")) {
        auto event = text("event");
        if (!event) {
            invoke.responder.reject("emit needs an event name");
            return true;
        }
        std::optional<std::string> label;
        if (command == "emit_to") {
            auto target = payload.value("target", nlohmann::ordered_json());
            if (!target.is_object() || !target.contains("label") || !target["label"].is_string()) {
                invoke.responder.reject("emit_to needs a target label");
                return true;
            }
            label = target["label"].get<std::string>();
        }
        emit(label, *event, payload.value("payload", nlohmann::ordered_json()));
        invoke.responder.resolve(nullptr);
        return true;
    }
    if (plugin == "resources" && command == "close") {
        auto rid = payload.is_object() && payload.contains("rid") ? callback_id(payload["rid"]) : std::nullopt;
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

std::optional<Channel> Channel::from(const App& app, const Invoke& invoke, const nlohmann::ordered_json& value)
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
