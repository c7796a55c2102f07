// The credential in the Secret Service: one item whose attributes are `service` (the application identifier)
// and `username` (the user), labelled with the target name, holding the secret as UTF-8 text. The item
// carries no schema attribute, so that it is the item any other program finds and stores under the same two
// attributes.

#include "credential_store.hpp"

#include <moldura/expected.hpp>
#include <moldura/gobject_handle.hpp>

#include <libsecret/secret.h>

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

std::expected<GRef<SecretService>, Failure> connect()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return failure_of(error);
    return adopt_ref(service);
}

// The items under the entry's attributes, never none. Locked ones are unlocked first, as a desktop program
// asks: the Secret Service may show the system's prompt, and an item the person leaves locked comes back
// locked. libsecret's lookup and clear report such an item as no item at all.
std::expected<std::vector<GRef<SecretItem>>, Failure> search(
    SecretService* service, const CredentialEntry& entry, int flags)
{
    auto attributes = attributes_of(entry);
    GError* error = nullptr;
    GList* found = secret_service_search_sync(service, nullptr, attributes.get(),
        SecretSearchFlags(flags | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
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

} // namespace

std::expected<void, Failure> write(const CredentialEntry& entry, std::string_view secret)
{
    auto service = connect();
    if (!service)
        return moldura::failure_of(std::move(service));
    auto attributes = attributes_of(entry);
    // libsecret keeps its copy in memory of its own that it wipes when released.
    auto value = adopt_ref(secret_value_new(secret.data(), gssize(secret.size()), "text/plain"));
    GError* error = nullptr;
    if (!secret_service_store_sync(service->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
            entry.target_name().c_str(), value.get(), nullptr, &error))
        return failure_of(error);
    return {};
}

std::expected<std::string, Failure> read(const CredentialEntry& entry)
{
    auto service = connect();
    if (!service)
        return moldura::failure_of(std::move(service));
    auto items = search(service->get(), entry, SECRET_SEARCH_NONE);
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
    auto service = connect();
    if (!service)
        return moldura::failure_of(std::move(service));
    auto items = search(service->get(), entry, SECRET_SEARCH_ALL);
    if (!items)
        return moldura::failure_of(std::move(items));
    // All or nothing: while one of them stays locked, every item stays.
    for (const auto& item : *items)
        if (secret_item_get_locked(SECRET_ITEM(item.get())))
            return std::unexpected(Failure { Kind::NoAccess, "an item stays locked" });
    for (const auto& item : *items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(item.get()), nullptr, &error))
            return failure_of(error);
    }
    return {};
}

} // namespace sorvi_desktop::credential_store
