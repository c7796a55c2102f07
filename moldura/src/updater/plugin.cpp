// The updater plugin's commands. Each call is answered once; the network steps run as tasks, the
// installation on a thread of its own, so that neither the user-interface thread nor a runtime thread waits.

#include "plugin_parts.hpp"

#include <moldura/updater_messages.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace asio = boost::asio;

namespace moldura::updater {

namespace {

// The page names resources by id alone; this tells which of them are the plugin's, and of which kind, so
// that a package id is never taken for an update or the reverse.
class Holdings {
public:
    // The app registers the resource first, outside the lock. Entries whose objects are gone are
    // then pruned so old ids do not pile up, and a weak reference is recorded in the map for kind
    // T.
    template <class T> std::uint32_t add(const App& app, std::shared_ptr<T> value)
    {
        auto rid = app.add_resource(value);
        std::lock_guard lock(mutex_);
        auto& held = registry<T>();
        std::erase_if(held, [](const auto& entry) { return entry.second.expired(); });
        held.emplace(rid, value);
        return rid;
    }

    // Nothing when the id is not a resource of that kind, or the page has closed it.
    template <class T> std::shared_ptr<T> find(const App& app, const nlohmann::ordered_json& id)
    {
        // The id must be a non-negative JSON integer that fits in 32 bits; -1, 1.5 and 4294967296
        // all give nothing.
        if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX)
            return nullptr;
        auto rid = id.get<std::uint32_t>();
        // The app must still hold the resource open, so a closed id gives nothing even if the
        // object is still alive elsewhere.
        auto open = app.resource(rid);
        if (!open)
            return nullptr;
        std::lock_guard lock(mutex_);
        auto& held = registry<T>();
        auto found = held.find(rid);
        if (found == held.end())
            return nullptr;
        auto value = found->second.lock();
        // The app's object and this kind's record must be the same object. So an id the app now
        // uses for something else, or one naming a resource of the other kind, is refused.
        if (!value || static_cast<void*>(value.get()) != open.get())
            return nullptr;
        return value;
    }

private:
    // Any T other than FoundUpdate selects the package map; the shown code uses only these two
    // types.
    template <class T> std::map<std::uint32_t, std::weak_ptr<T>>& registry()
    {
        if constexpr (std::is_same_v<T, FoundUpdate>)
            return updates_;
        else
            return packages_;
    }

    std::mutex mutex_;
    std::map<std::uint32_t, std::weak_ptr<FoundUpdate>> updates_;
    std::map<std::uint32_t, std::weak_ptr<VerifiedPackage>> packages_;
};

// One per plugin, held through shared_ptr by the command handler, the stop function, every spawned
// task and every install thread, so it outlives work still in flight.
struct Shared {
    Updater updater;
    Holdings holdings;
};

const nlohmann::ordered_json& member(const nlohmann::ordered_json& payload, const char* name)
{
    // A static null stands for an absent member or a non-object payload, so the returned reference
    // stays valid after the call.
    static const nlohmann::ordered_json absent;
    if (!payload.is_object())
        return absent;
    auto found = payload.find(name);
    return found == payload.end() ? absent : *found;
}

// The page's time-out in milliseconds; absent or null leaves the plugin's own.
std::optional<std::chrono::milliseconds> check_timeout(
    const nlohmann::ordered_json& payload, std::chrono::milliseconds fallback)
{
    const auto& given = member(payload, "timeout");
    if (given.is_null())
        return fallback;
    // Accepted values are unsigned integers from 1 to 86400000 milliseconds, which is one day. 0,
    // 86400001, negatives, fractions and text are refused.
    constexpr std::uint64_t day_ms = 24ull * 60 * 60 * 1000;
    if (!given.is_number_unsigned() || given.get<std::uint64_t>() == 0 || given.get<std::uint64_t>() > day_ms)
        return std::nullopt;
    return std::chrono::milliseconds(given.get<std::uint64_t>());
}

void check(const App& app, std::shared_ptr<Shared> shared, Invoke& invoke)
{
    // The timeout is checked before anything is spawned, so a bad one is rejected at once, and the
    // deadline is fixed at the time of this call.
    auto timeout = check_timeout(invoke.payload, shared->updater.options.default_check_timeout);
    if (!timeout) {
        invoke.responder.reject(messages::check_timeout_invalid);
        return;
    }
    // The coroutine lambda takes everything as parameters rather than captures. Parameters are
    // copied into the coroutine frame, while captures would die with the temporary lambda object
    // after spawn starts it.
    app.spawn([](App app, std::shared_ptr<Shared> shared, Responder responder,
                  Clock::time_point deadline) -> asio::awaitable<void> {
        auto found = co_await check_endpoints(shared->updater, app.context().package.version, deadline);
        if (!found) {
            responder.reject(found.error());
            co_return;
        }
        // The endpoint that answered has no newer release, so the answer is null rather than a
        // rejection.
        if (!*found) {
            responder.resolve(nullptr);
            co_return;
        }
        auto update = std::make_shared<FoundUpdate>(FoundUpdate { std::move(**found) });
        auto description = describe(update->update);
        auto rid = shared->holdings.add(app, std::move(update));
        // The answer is the rid followed by describe's members, in that order.
        nlohmann::ordered_json answer { { "rid", rid } };
        for (auto& [key, value] : description.items())
            answer[key] = std::move(value);
        responder.resolve(std::move(answer));
    }(app, std::move(shared), invoke.responder, Clock::now() + *timeout));
}

// The download's steps after the arguments have been read: the package arrives, is verified and becomes a
// resource of its own. The channel is closed whatever the outcome.
asio::awaitable<std::expected<std::shared_ptr<VerifiedPackage>, std::string>> fetch_verified(
    std::shared_ptr<Shared> shared, std::shared_ptr<FoundUpdate> update, Channel channel)
{
    auto file = co_await download_package(shared->updater, update->update, channel);
    // The channel is closed as soon as the download returns, on success and failure alike, before
    // the result is examined.
    channel.close();
    if (!file)
        co_return std::unexpected(file.error());
    co_return std::make_shared<VerifiedPackage>(VerifiedPackage { std::move(update), std::move(*file) });
}

struct DownloadArguments {
    std::shared_ptr<FoundUpdate> update;
    Channel channel;
};

std::optional<DownloadArguments> download_arguments(const App& app, Shared& shared, Invoke& invoke)
{
    // The channel is read before the update id, so a missing onEvent is reported first. On each
    // refusal the responder has already answered, and the caller only returns.
    auto channel = Channel::from(app, invoke, member(invoke.payload, "onEvent"));
    if (!channel) {
        invoke.responder.reject(messages::progress_channel_missing);
        return std::nullopt;
    }
    auto update = shared.holdings.find<FoundUpdate>(app, member(invoke.payload, "rid"));
    if (!update) {
        invoke.responder.reject(messages::update_unknown);
        return std::nullopt;
    }
    return DownloadArguments { std::move(update), std::move(*channel) };
}

void download(const App& app, std::shared_ptr<Shared> shared, Invoke& invoke)
{
    auto arguments = download_arguments(app, *shared, invoke);
    if (!arguments)
        return;
    app.spawn([](App app, std::shared_ptr<Shared> shared, DownloadArguments arguments,
                  Responder responder) -> asio::awaitable<void> {
        auto package
            = co_await fetch_verified(shared, std::move(arguments.update), std::move(arguments.channel));
        if (!package) {
            responder.reject(package.error());
            co_return;
        }
        // The page receives the package's rid, and only a package that download_package returned
        // reaches this registry.
        responder.resolve(shared->holdings.add(app, std::move(*package)));
    }(app, std::move(shared), std::move(*arguments), invoke.responder));
}

// Flushing a program file of many megabytes is work for a thread of its own.
void install_on_thread(
    std::shared_ptr<const Shared> shared, std::shared_ptr<const VerifiedPackage> package, Responder responder)
{
    // The detached thread owns its own references to the shared state and the package, so both
    // live until it has answered, even though nothing joins it.
    std::thread([shared = std::move(shared), package = std::move(package), responder = std::move(responder)] {
        auto installed = install_package(*package, shared->updater.options.program_file);
        if (!installed)
            responder.reject(installed.error());
        else
            responder.resolve(nullptr);
    }).detach();
}

void install(const App& app, std::shared_ptr<Shared> shared, Invoke& invoke)
{
    // Each id is resolved through its own kind, so swapping updateRid and bytesRid fails as
    // unknown.
    auto update = shared->holdings.find<FoundUpdate>(app, member(invoke.payload, "updateRid"));
    if (!update) {
        invoke.responder.reject(messages::update_unknown);
        return;
    }
    // Only a package that passed its verification ever becomes a resource of this kind.
    auto package = shared->holdings.find<VerifiedPackage>(app, member(invoke.payload, "bytesRid"));
    if (!package) {
        invoke.responder.reject(messages::package_unknown);
        return;
    }
    // This compares pointers, so the package must have been downloaded for this very found update,
    // not merely for an equal one.
    if (package->update != update) {
        invoke.responder.reject(messages::package_of_other_update);
        return;
    }
    install_on_thread(std::move(shared), std::move(package), invoke.responder);
}

void download_and_install(const App& app, std::shared_ptr<Shared> shared, Invoke& invoke)
{
    auto arguments = download_arguments(app, *shared, invoke);
    if (!arguments)
        return;
    // Here the verified package is never registered as a resource and goes straight to the
    // installing thread, so the coroutine takes no App.
    app.spawn([](std::shared_ptr<Shared> shared, DownloadArguments arguments,
                  Responder responder) -> asio::awaitable<void> {
        auto package
            = co_await fetch_verified(shared, std::move(arguments.update), std::move(arguments.channel));
        if (!package) {
            responder.reject(package.error());
            co_return;
        }
        install_on_thread(std::move(shared), std::move(*package), std::move(responder));
    }(shared, std::move(*arguments), invoke.responder));
}

} // namespace

std::expected<Plugin, std::string> updater_plugin(const UpdaterSettings& settings, PluginOptions options)
{
    // The public key is read first; a bad key refuses the whole plugin, with its message prefixed
    // by "updater: ".
    auto key = read_public_key(settings.pubkey);
    if (!key)
        return std::unexpected("updater: " + key.error());

    https::Settings client_settings;
    client_settings.user_agent = options.user_agent;
    client_settings.connect_timeout = options.connect_timeout;
    // The client's total timeout is the download timeout, and each request also carries the time
    // left before its own deadline.
    client_settings.total_timeout = options.download_timeout;
    // The system roots are used together with any extra PEM roots given in the options.
    client_settings.system_roots = https::Settings::SystemRoots::Yes;
    client_settings.trusted_roots_pem = options.extra_roots_pem;
    auto client = https::Client::build(std::move(client_settings));
    if (!client)
        return std::unexpected("updater: the HTTPS client: " + client.error());

    // What an install killed half-way left beside the program; a running one's file stays, as its lock tells.
    remove_leftovers(options);

    auto shared = std::make_shared<Shared>();
    shared->updater = Updater { settings, std::move(options), *key, std::move(*client) };
    // Returns true for the four command names it handles, each of which answers through its
    // responder, and false for any other name.
    auto invoke = [shared](const App& app, std::string_view command, Invoke& invoke) {
        if (command == "check")
            check(app, shared, invoke);
        else if (command == "download")
            download(app, shared, invoke);
        else if (command == "install")
            install(app, shared, invoke);
        else if (command == "download_and_install")
            download_and_install(app, shared, invoke);
        else
            return false;
        return true;
    };
    // Stopping the plugin only stops the HTTPS client.
    auto stop = [shared] { shared->updater.client->stop(); };
    return Plugin { "updater", std::move(invoke), {}, std::move(stop) };
}

} // namespace moldura::updater
