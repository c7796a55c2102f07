#pragma once

// The Secret Service of the test's session with its default collection locked, as a screen lock or a
// session manager leaves it. The test's gnome-keyring has no prompter it can show (the session has no
// display, so the one D-Bus would start gives up at once), so a request to unlock is dismissed; each
// operation that may ask still gets a deadline, so that a prompt that stays up fails the run instead of
// holding it.

#include "account/credential.hpp"

#include "deadlines.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace sorvi_desktop::testing {

inline constexpr const char* SECRETS_NAME = "org.freedesktop.secrets";
inline constexpr const char* SECRETS_PATH = "/org/freedesktop/secrets";
inline constexpr const char* SECRETS_SERVICE = "org.freedesktop.Secret.Service";

// Runs the call on a thread of its own and ends the whole run if it has not returned in time: a thread
// held by a prompt cannot be taken back.
template <class Call> auto within_deadline(const char* what, Call call)
{
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(moldura::testing::scaled(std::chrono::seconds(20))) != std::future_status::ready) {
        std::fprintf(
            stderr, "%s: no answer from the Secret Service in time; a prompt may be waiting\n", what);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    return result.get();
}

// One call to the Secret Service's own object; a failure fails the test and gives null.
inline GVariant* call_secret_service(const char* method, GVariant* parameters)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << error->message;
        g_error_free(error);
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, SECRETS_NAME, SECRETS_PATH, SECRETS_SERVICE, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        ADD_FAILURE() << method << " failed: " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Locks the collection that the default alias names, the one the credential is stored in.
inline void lock_default_collection()
{
    GVariant* alias = call_secret_service("ReadAlias", g_variant_new("(s)", "default"));
    ASSERT_NE(alias, nullptr);
    const char* collection = nullptr;
    g_variant_get(alias, "(&o)", &collection);
    ASSERT_STRNE(collection, "/");
    const char* paths[] = { collection, nullptr };
    GVariant* locked = call_secret_service("Lock", g_variant_new("(^ao)", paths));
    g_variant_unref(alias);
    ASSERT_NE(locked, nullptr);
    const char* prompt = nullptr;
    GVariant* done = nullptr;
    g_variant_get(locked, "(@ao&o)", &done, &prompt);
    // Locking asks nobody.
    EXPECT_STREQ(prompt, "/");
    EXPECT_EQ(g_variant_n_children(done), 1u);
    g_variant_unref(done);
    g_variant_unref(locked);
}

struct ItemsFound {
    std::size_t unlocked = 0;
    std::size_t locked = 0;
    bool operator==(const ItemsFound&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ItemsFound& found)
{
    return out << found.unlocked << " unlocked, " << found.locked << " locked";
}

// The items under the entry's attributes, as the Secret Service counts them, locked or not.
inline ItemsFound items_under(const CredentialEntry& entry)
{
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", entry.service().c_str());
    g_variant_builder_add(&attributes, "{ss}", "username", entry.user().c_str());
    GVariant* reply = call_secret_service("SearchItems", g_variant_new("(a{ss})", &attributes));
    if (!reply)
        return {};
    GVariant* unlocked = nullptr;
    GVariant* locked = nullptr;
    g_variant_get(reply, "(@ao@ao)", &unlocked, &locked);
    ItemsFound found { g_variant_n_children(unlocked), g_variant_n_children(locked) };
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return found;
}

} // namespace sorvi_desktop::testing
