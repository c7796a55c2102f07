// The credential in the Secret Service: one item whose attributes are `service` (the application identifier)
// and `username` (the user), labelled with the target name, holding the secret as UTF-8 text. The item
// carries no schema attribute, so that it is the item any other program finds and stores under the same two
// attributes.

#include "credential_store.hpp"

#include <moldura/expected.hpp>
#include <moldura/gobject_handle.hpp>

#include <libsecret/secret.h>

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace moldura {

template <> struct RefCounting<SecretValue> {
    static constexpr bool is_gobject = false;
    static void ref(SecretValue* value) { secret_value_ref(value); }
    static void unref(SecretValue* value) { secret_value_unref(value); }
};

} // namespace moldura

namespace sorvi_desktop::credential_store {
namespace {

using moldura::adopt_ref;
using moldura::GErrorHandle;
using moldura::GFreed;
using moldura::GRef;

using Failure = CredentialFailure;
using Kind = CredentialFailure::Kind;

// Failures of reaching the store at all: no session bus, nobody owning the Secret Service's name, a
// connection that broke, a collection that stays locked.
bool is_unreachable(const GError& error)
{
    if (error.domain == G_IO_ERROR)
        return true;
    if (error.domain == SECRET_ERROR)
        return error.code == SECRET_ERROR_IS_LOCKED;
    if (error.domain != G_DBUS_ERROR)
        return false;
    switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

// Every call to the store holds the cancellable of the moment. The unlock prompt waits on the person, and a
// call waiting on it holds the thread it runs on: cancelled, the call dismisses the prompt and fails as no
// access.
std::mutex calls_mutex;
GRef<GCancellable> calls_cancellable = adopt_ref(g_cancellable_new());

GRef<GCancellable> cancellable()
{
    std::lock_guard lock(calls_mutex);
    return calls_cancellable;
}

std::unexpected<Failure> failure_of(GError* raw)
{
    GErrorHandle error(raw);
    Kind kind = is_unreachable(*error) ? Kind::NoAccess : Kind::SystemFailure;
    return std::unexpected(
        Failure { kind, error->message ? error->message : "", std::uint32_t(error->code) });
}

// Borrows the entry's texts; the table must not outlive it.
GRef<GHashTable> attributes_of(const CredentialEntry& entry)
{
    auto attributes = adopt_ref(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(
        attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service().c_str()));
    g_hash_table_insert(
        attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.user().c_str()));
    return attributes;
}

std::expected<GRef<SecretService>, Failure> connect(GCancellable* cancellable)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!service)
        return failure_of(error);
    return adopt_ref(service);
}

// The items under the entry's attributes as they stand, locked or not, never none.
std::expected<std::vector<GRef<SecretItem>>, Failure> find(
    SecretService* service, const CredentialEntry& entry, int flags, GCancellable* cancellable)
{
    auto attributes = attributes_of(entry);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(
        service, nullptr, attributes.get(), SecretSearchFlags(flags), cancellable, &error);
    if (error)
        return failure_of(error);
    std::vector<GRef<SecretItem>> items;
    for (GList* at = found; at; at = at->next)
        items.push_back(adopt_ref(SECRET_ITEM(at->data)));
    g_list_free(found);
    if (items.empty())
        return std::unexpected(Failure { Kind::NoStoredCredential, "no item under the entry's attributes" });
    return items;
}

struct PromptWait {
    GMainLoop* loop = nullptr;
    bool completed = false;
};

// Shows the Secret Service's prompt and waits until the person has answered or left it, or until the calls
// are cancelled, which dismisses it. libsecret's own wait is not used: cancelled, it may never return.
std::expected<void, Failure> await_prompt(
    SecretService* service, const char* prompt, GCancellable* cancellable)
{
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    GFreed<char> owner(g_dbus_proxy_get_name_owner(proxy));
    if (!owner)
        return std::unexpected(Failure { Kind::NoAccess, "the Secret Service has left the bus" });
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait { g_main_loop_new(context, FALSE) };
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, owner.get(), "org.freedesktop.Secret.Prompt", "Completed", prompt, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
            auto* wait = static_cast<PromptWait*>(data);
            wait->completed = true;
            g_main_loop_quit(wait->loop);
        },
        &wait, nullptr);
    GSource* cancelled = g_cancellable_source_new(cancellable);
    // A cancellable's source calls back with the cancellable first.
    auto quit = +[](GCancellable*, gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    };
    g_source_set_callback(cancelled, G_SOURCE_FUNC(quit), wait.loop, nullptr);
    g_source_attach(cancelled, context);

    GError* error = nullptr;
    GVariant* shown = g_dbus_connection_call_sync(bus, owner.get(), prompt, "org.freedesktop.Secret.Prompt",
        "Prompt", g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (shown) {
        g_variant_unref(shown);
        g_main_loop_run(wait.loop);
        // Left up, the prompt would outlive the call; nobody waits for the answer.
        if (!wait.completed)
            g_dbus_connection_call(bus, owner.get(), prompt, "org.freedesktop.Secret.Prompt", "Dismiss",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    g_source_destroy(cancelled);
    g_source_unref(cancelled);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(wait.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (error)
        return failure_of(error);
    if (!wait.completed)
        return std::unexpected(Failure { Kind::NoAccess, "the calls ended while the unlock prompt was up" });
    return {};
}

// Asks the Secret Service to unlock the items; it may show the system's prompt first.
std::expected<void, Failure> unlock(
    SecretService* service, const std::vector<GRef<SecretItem>>& items, GCancellable* cancellable)
{
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    for (const auto& item : items)
        g_variant_builder_add(&paths, "o", g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())));
    GError* error = nullptr;
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "Unlock", g_variant_new("(ao)", &paths),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
    if (!reply)
        return failure_of(error);
    const char* prompt = nullptr;
    g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
    std::expected<void, Failure> unlocked;
    if (std::string_view(prompt) != "/")
        unlocked = await_prompt(service, prompt, cancellable);
    g_variant_unref(reply);
    return unlocked;
}

// The items under the entry's attributes, never none. Locked ones are unlocked first, as a desktop program
// asks: the Secret Service may show the system's prompt, and an item the person leaves locked comes back
// locked. libsecret's lookup and clear report such an item as no item at all.
std::expected<std::vector<GRef<SecretItem>>, Failure> search(
    SecretService* service, const CredentialEntry& entry, int flags, GCancellable* cancellable)
{
    auto items = find(service, entry, flags, cancellable);
    if (!items)
        return items;
    std::vector<GRef<SecretItem>> locked;
    for (const auto& item : *items) {
        if (secret_item_get_locked(SECRET_ITEM(item.get())))
            locked.push_back(item);
    }
    if (locked.empty())
        return items;
    if (auto unlocked = unlock(service, locked, cancellable); !unlocked)
        return moldura::failure_of(std::move(unlocked));
    // Found again: the items as the person's answer left them, with the secrets of those now unlocked.
    return find(service, entry, flags, cancellable);
}

} // namespace

std::expected<void, Failure> write(const CredentialEntry& entry, std::string_view secret)
{
    auto calls = cancellable();
    auto service = connect(calls.get());
    if (!service)
        return moldura::failure_of(std::move(service));
    auto attributes = attributes_of(entry);
    // libsecret keeps its copy in memory of its own that it wipes when released.
    auto value = adopt_ref(secret_value_new(secret.data(), gssize(secret.size()), "text/plain"));
    GError* error = nullptr;
    if (!secret_service_store_sync(service->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
            entry.target_name().c_str(), value.get(), calls.get(), &error))
        return failure_of(error);
    return {};
}

std::expected<std::string, Failure> read(const CredentialEntry& entry)
{
    auto calls = cancellable();
    auto service = connect(calls.get());
    if (!service)
        return moldura::failure_of(std::move(service));
    // Only a read brings the secret over: a removal needs the items alone.
    auto items = search(service->get(), entry, SECRET_SEARCH_LOAD_SECRETS, calls.get());
    if (!items)
        return moldura::failure_of(std::move(items));
    // The search hands back an unlocked item before a locked one.
    SecretItem* item = SECRET_ITEM(items->front().get());
    if (secret_item_get_locked(item))
        return std::unexpected(Failure { Kind::NoAccess, "the item stays locked" });
    auto value = adopt_ref(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(
            Failure { Kind::SystemFailure, "the Secret Service gave no secret for the item" });

    // The raw bytes: the text accessor would refuse some of them, and is_utf8 is the rule here.
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    std::string secret(bytes, size);
    if (!is_utf8(secret)) {
        wipe(secret.data(), secret.size());
        return std::unexpected(Failure { Kind::NotText, "the stored secret is not UTF-8 text" });
    }
    return secret;
}

std::expected<void, Failure> remove(const CredentialEntry& entry)
{
    auto calls = cancellable();
    auto service = connect(calls.get());
    if (!service)
        return moldura::failure_of(std::move(service));
    auto items = search(service->get(), entry, SECRET_SEARCH_ALL, calls.get());
    if (!items)
        return moldura::failure_of(std::move(items));
    // While one of them stays locked, every item stays. Past that the items go one by one: a delete that
    // fails ends the removal with its failure, the items deleted before it gone and the others still stored.
    for (const auto& item : *items)
        if (secret_item_get_locked(SECRET_ITEM(item.get())))
            return std::unexpected(Failure { Kind::NoAccess, "an item stays locked" });
    for (const auto& item : *items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(item.get()), calls.get(), &error))
            return failure_of(error);
    }
    return {};
}

void cancel_calls()
{
    std::lock_guard lock(calls_mutex);
    g_cancellable_cancel(calls_cancellable.get());
    calls_cancellable = adopt_ref(g_cancellable_new());
}

} // namespace sorvi_desktop::credential_store
