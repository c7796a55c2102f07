// The session credential in a real Secret Service (see secret_service_session.sh, which CTest runs this in),
// with secret-tool as the other program that reads and writes the same item.

#include "account/credential.hpp"

#include "locked_keyring.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvi_desktop {
namespace {

using Kind = CredentialFailure::Kind;

CredentialEntry entry()
{
    auto opened = open_credential();
    if (!opened)
        throw std::runtime_error(opened.error());
    return *opened;
}

std::string attributes()
{
    return "service '" + entry().service() + "' username '" + entry().user() + "'";
}

// What secret-tool prints for the entry's attributes, or none when it finds nothing. A secret-tool that
// cannot be started or that fails (it says why on its standard error) fails the test.
std::optional<std::string> secret_tool_lookup()
{
    std::string service = entry().service();
    std::string user = entry().user();
    const char* arguments[]
        = { "secret-tool", "lookup", "service", service.c_str(), "username", user.c_str(), nullptr };
    char* output = nullptr;
    char* errors = nullptr;
    int status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(arguments), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
            &output, &errors, &status, &error)) {
        ADD_FAILURE() << "secret-tool cannot be started: " << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    std::string printed(output);
    std::string said(errors);
    g_free(output);
    g_free(errors);
    // Found: it prints the secret and exits with 0. Nothing found: it exits with 1 and says nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && said.empty())
        return printed;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && said.empty() && printed.empty())
        return std::nullopt;
    ADD_FAILURE() << "secret-tool lookup failed (wait status " << status << "): " << said;
    return std::nullopt;
}

// Stores the bytes as another program would, under the entry's attributes.
void secret_tool_store(std::string_view bytes)
{
    std::FILE* pipe
        = ::popen(("secret-tool store --label='stored by another program' " + attributes()).c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), pipe), bytes.size());
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// How many items secret-tool finds under the entry's attributes.
std::size_t items_stored()
{
    std::FILE* pipe = ::popen(("secret-tool search --all " + attributes() + " 2>&1").c_str(), "r");
    if (!pipe)
        return 0;
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    ::pclose(pipe);
    std::size_t count = 0;
    for (std::size_t at = output.find("[/"); at != output.npos; at = output.find("[/", at + 1))
        ++count;
    return count;
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override { (void)remove_credential(entry()); }
    void TearDown() override { (void)remove_credential(entry()); }
};

TEST_F(CredentialStore, WritesReplacesReadsAndRemovesTheSecret)
{
    const std::string first = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string second = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

    ASSERT_TRUE(write_secret(entry(), first).has_value());
    EXPECT_EQ(read_secret(entry()).value_or("?"), first);
    EXPECT_EQ(secret_tool_lookup(), first);

    ASSERT_TRUE(write_secret(entry(), second).has_value());
    EXPECT_EQ(read_secret(entry()).value_or("?"), second);
    EXPECT_EQ(items_stored(), 1u);

    ASSERT_TRUE(remove_credential(entry()).has_value());
    EXPECT_EQ(secret_tool_lookup(), std::nullopt);
    auto read = read_secret(entry());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NoStoredCredential);
    auto removed = remove_credential(entry());
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, Kind::NoStoredCredential);
}

TEST_F(CredentialStore, KeepsAnyTextWithinTheLimitExactly)
{
    const std::string cases[] = {
        "",
        std::string("ends with NUL\0", 14),
        std::string(1280, 'a'),
        [] {
            std::string text;
            for (int i = 0; i < 640; ++i)
                text += "😀";
            return text;
        }(),
        "ção e acentuação",
    };
    for (const auto& secret : cases) {
        SCOPED_TRACE(secret.size());
        ASSERT_TRUE(write_secret(entry(), secret).has_value());
        auto read = read_secret(entry());
        ASSERT_TRUE(read.has_value()) << read.error().detail;
        EXPECT_TRUE(*read == secret);
    }
}

TEST_F(CredentialStore, WritesNothingOverTheLimit)
{
    ASSERT_TRUE(write_secret(entry(), "kept").has_value());

    auto written = write_secret(entry(), std::string(1281, 'a'));

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, Kind::OverLimit);
    EXPECT_EQ(read_secret(entry()).value_or("?"), "kept");
}

TEST_F(CredentialStore, ReadsAndReplacesWhatAnotherProgramStored)
{
    secret_tool_store("stored elsewhere ção");
    EXPECT_EQ(read_secret(entry()).value_or("?"), "stored elsewhere ção");

    ASSERT_TRUE(write_secret(entry(), "ours").has_value());
    EXPECT_EQ(secret_tool_lookup(), "ours");
    EXPECT_EQ(items_stored(), 1u);
}

TEST_F(CredentialStore, RefusesStoredBytesThatAreNotTextAndLeavesThemStored)
{
    secret_tool_store("\xFF\xFE\x00\xD8");

    auto read = read_secret(entry());

    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, Kind::NotText);
    EXPECT_EQ(items_stored(), 1u);
}

// Run in a session of its own (see the CTest entries): the collection stays locked to the end.
TEST(LockedCredentialStore, ReadWriteAndRemoveEachReportNoAccessAndTheItemStays)
{
    using testing::items_under;
    using testing::within_deadline;
    const std::string stored = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    (void)remove_credential(entry());
    ASSERT_TRUE(write_secret(entry(), stored).has_value());
    testing::lock_default_collection();
    ASSERT_EQ(items_under(entry()), (testing::ItemsFound { 0, 1 }));

    auto read = within_deadline("read", [] { return read_secret(entry()); });
    auto written = within_deadline("write", [] { return write_secret(entry(), "replacement"); });
    auto removed = within_deadline("remove", [] { return remove_credential(entry()); });

    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(removed.has_value());
    for (const auto* failure : { &read.error(), &written.error(), &removed.error() }) {
        EXPECT_EQ(failure->kind, Kind::NoAccess) << failure->detail;
        EXPECT_FALSE(failure->detail.empty());
    }
    EXPECT_EQ(items_under(entry()), (testing::ItemsFound { 0, 1 }));
    // Other programs see it as locked too, and get no secret. Its lookup may ask to unlock as well.
    EXPECT_EQ(within_deadline("secret-tool lookup", secret_tool_lookup), std::nullopt);
}

// Stands in for the system's prompter on the session bus: it takes the keyring's requests to prompt and
// shows nothing, as a prompt the person leaves up. Its calls are served on a thread of its own.
class UnansweredPrompter {
public:
    UnansweredPrompter()
        : thread_([this] { serve(); })
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return serving_.has_value(); });
    }
    ~UnansweredPrompter()
    {
        // Run by the loop once it runs, so that a quit cannot come before it.
        g_main_context_invoke(
            g_main_loop_get_context(loop_),
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    // Whether it owns the prompter's name, the one the keyring calls.
    bool serving()
    {
        std::lock_guard lock(mutex_);
        return *serving_;
    }
    // Whether the keyring asked it to prompt within the time.
    bool prompted_within(std::chrono::duration<double> time)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, time, [&] { return begun_; });
    }

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
        GVariant*, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<UnansweredPrompter*>(data);
        {
            std::lock_guard lock(self->mutex_);
            if (std::string_view(method) == "BeginPrompting")
                self->begun_ = true;
        }
        self->changed_.notify_all();
        // Answered, but never followed by the prompter's call back that it is ready: the prompt stays up.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        bool owned = own_prompter_name();
        {
            std::lock_guard lock(mutex_);
            serving_ = owned;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        if (bus_ && registration_)
            g_dbus_connection_unregister_object(bus_, registration_);
        g_clear_object(&bus_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    bool own_prompter_name()
    {
        static const char* xml = "<node><interface name='org.gnome.keyring.internal.Prompter'>"
                                 "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
                                 "<method name='PerformPrompt'><arg type='o' direction='in'/>"
                                 "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
                                 "<arg type='s' direction='in'/></method>"
                                 "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
                                 "</interface></node>";
        static const GDBusInterfaceVTable vtable = { on_call, nullptr, nullptr, {} };
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_)
            return report(error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
        if (!node)
            return report(error);
        registration_ = g_dbus_connection_register_object(
            bus_, "/org/gnome/keyring/Prompter", node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!registration_)
            return report(error);
        // Not queued: a prompter that already owns the name would leave this one unseen.
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply)
            return report(error);
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        // 1: the primary owner.
        return outcome == 1;
    }

    static bool report(GError* error)
    {
        std::fprintf(stderr, "the stand-in prompter: %s\n", error->message);
        g_error_free(error);
        return false;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> serving_;
    bool begun_ = false;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
};

// Run in a session of its own (see the CTest entries): the collection stays locked, its prompt up.
TEST(PromptedCredentialStore, ACallWaitingOnTheUnlockPromptEndsAsNoAccessWhenTheCallsAreCancelled)
{
    const auto deadline = moldura::testing::scaled(std::chrono::seconds(20));
    (void)remove_credential(entry());
    ASSERT_TRUE(write_secret(entry(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").has_value());
    testing::lock_default_collection();
    UnansweredPrompter prompter;
    ASSERT_TRUE(prompter.serving());

    std::packaged_task<std::expected<std::string, CredentialFailure>()> reading(
        [] { return read_secret(entry()); });
    auto read = reading.get_future();
    std::thread(std::move(reading)).detach();
    ASSERT_TRUE(prompter.prompted_within(deadline));
    // Nobody answers the prompt: the read waits on it until the calls are cancelled.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    cancel_credential_calls();
    auto result = testing::within_deadline("the cancelled read", [&] { return read.get(); });

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::NoAccess) << result.error().detail;
    EXPECT_FALSE(result.error().detail.empty());
    // What the keyring does next is not looked at: its prompt never became ready here, and the daemon does
    // not always outlive the dismissal of such a prompt.
}

// Run where no Secret Service answers (see the CTest entries).
TEST(CredentialStoreWithoutSecretService, ReportsNoAccessForEveryOperation)
{
    auto written = write_secret(entry(), "secret");
    auto read = read_secret(entry());
    auto removed = remove_credential(entry());

    ASSERT_FALSE(written.has_value());
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(removed.has_value());
    for (const auto* failure : { &written.error(), &read.error(), &removed.error() }) {
        EXPECT_EQ(failure->kind, Kind::NoAccess) << failure->detail;
        EXPECT_FALSE(failure->detail.empty());
    }
}

} // namespace
} // namespace sorvi_desktop
