// The access test on the program's own data: which caller may call which plugin command.

#include "command_lists.hpp"
#include "permission_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace sorvi_desktop {
namespace {

using testing::granted_commands;
using testing::refused_commands;

// Built once for all tests; a build that fails leaves an empty table, so that every allowing case fails too.
const moldura::PermissionData& data()
{
    // ADD_FAILURE is used instead of an ASSERT macro because the ASSERT macros return void and
    // cannot be used in a lambda that returns a value.
    static const moldura::PermissionData built = [] {
        auto data = build_permission_data();
        if (!data) {
            ADD_FAILURE() << data.error();
            return moldura::PermissionData {};
        }
        // The value is moved out of the result into the function-local static, so the returned
        // reference stays valid for the rest of the run.
        return std::move(*data);
    }();
    return built;
}

// One calling context. name only labels trace output. The other fields are exactly what request
// passes on to check_access.
struct Caller {
    std::string_view name;
    std::string_view window;
    std::string_view webview;
    bool local_origin;
    std::string_view url;
};

// The one caller every granted command should admit: window and web view both labelled control, on
// a local page.
const Caller control_page { "the control page", "control", "control", true,
    "moldura://localhost/index.html" };

// Builds the access request in the aggregate's field order, leaving out name because it serves
// only SCOPED_TRACE.
moldura::AccessRequest request(std::string_view command, const Caller& caller)
{
    return { command, caller.window, caller.webview, caller.local_origin, caller.url };
}

// The exact refusal text, so the tests compare errors whole instead of only noting that access
// failed.
std::string refusal(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

TEST(AccessTest, LetsTheControlPageCallEveryGrantedCommand)
{
    // Two local address forms of the same page, the custom scheme and the http localhost form;
    // both must be admitted.
    const Caller callers[] = {
        control_page,
        { "the control page, other local form", "control", "control", true,
            "http://moldura.localhost/index.html" },
    };
    for (const auto& caller : callers) {
        for (const auto& command : granted_commands) {
            SCOPED_TRACE(std::string(caller.name) + ": " + command);
            auto access = moldura::check_access(data(), request(command, caller));
            ASSERT_TRUE(access) << access.error();
            // Exactly one matching entry, and it must be the very entry stored in the resolved
            // table, compared by address and not by content.
            ASSERT_EQ(access->size(), 1u);
            EXPECT_EQ(access->front(), &data().resolved.at(command).front());
        }
    }
}

TEST(AccessTest, RefusesEveryGrantedCommandToEveryOtherCaller)
{
    // Each caller differs from the control page in one respect. It may have another window label,
    // or only the web view labelled control, or a change of case, a suffix, a prefix, a trailing
    // blank or an empty label. It may also have the right labels on a non-local page, the loopback
    // included. So the labels must match exactly and the origin must be local.
    const Caller callers[] = {
        { "the workspace on its blank page", "workspace", "workspace", true,
            "moldura://localhost/blank.html" },
        { "the workspace on the service", "workspace", "workspace", false, "https://app.sorvi.com.br/app" },
        { "a web view labelled control in the workspace", "workspace", "control", true,
            "moldura://localhost/blank.html" },
        { "label Control", "Control", "Control", true, "moldura://localhost/index.html" },
        { "label control2", "control2", "control2", true, "moldura://localhost/index.html" },
        { "label CONTROL", "CONTROL", "CONTROL", true, "moldura://localhost/index.html" },
        { "label xcontrol", "xcontrol", "xcontrol", true, "moldura://localhost/index.html" },
        { "label control with a blank", "control ", "control ", true, "moldura://localhost/index.html" },
        { "no label", "", "", true, "moldura://localhost/index.html" },
        { "the control window on a remote page", "control", "control", false,
            "https://app.sorvi.com.br/app" },
        { "the control window on a page of the loopback", "control", "control", false,
            "http://127.0.0.1:8080/index.html" },
    };
    for (const auto& caller : callers) {
        for (const auto& command : granted_commands) {
            SCOPED_TRACE(std::string(caller.name) + ": " + command);
            auto access = moldura::check_access(data(), request(command, caller));
            ASSERT_FALSE(access);
            // The message is the same one that unknown commands get below, so a refused command
            // and an absent one look alike to the caller.
            EXPECT_EQ(access.error(), refusal(command));
        }
    }
}

TEST(AccessTest, RefusesTheCommandsNotGrantedEvenToTheControlPage)
{
    // Commands the manifests define but the capability leaves out come first, then names no
    // manifest holds, down to the bare prefix. All must be refused with the same message.
    const std::string_view named[] = {
        "plugin:process|exit",
        "plugin:window|set_title",
        "plugin:window|close",
        "plugin:window|show",
        "plugin:webview|create_webview_window",
        "plugin:app|exit",
        // Unknown to every manifest.
        "plugin:window|fly",
        "plugin:nothing|at_all",
        "plugin:",
    };
    for (auto command : named) {
        SCOPED_TRACE(command);
        auto access = moldura::check_access(data(), request(command, control_page));
        ASSERT_FALSE(access);
        EXPECT_EQ(access.error(), refusal(command));
    }
    // The two messages are spelled out once in full, so a change in refusal itself would also show
    // up here.
    EXPECT_EQ(moldura::check_access(data(), request("plugin:process|exit", control_page)).error(),
        "Command plugin:process|exit not allowed by ACL");
    EXPECT_EQ(moldura::check_access(data(), request("plugin:window|set_title", control_page)).error(),
        "Command plugin:window|set_title not allowed by ACL");

    // refused_commands holds every manifest command outside the grant, and none of them may reach
    // even the control page.
    for (const auto& command : refused_commands) {
        SCOPED_TRACE(command);
        auto access = moldura::check_access(data(), request(command, control_page));
        ASSERT_FALSE(access);
        EXPECT_EQ(access.error(), refusal(command));
    }
}

TEST(AccessTest, LetsTheProgramsOwnCommandsThroughUntouched)
{
    // Their guard is the program's own: the table has no say over them, from any window or page.
    const std::string_view own[] = { "app_info", "open_devices", "cancel_restart", "announce_update",
        "login_start", "login_poll", "restore_session", "prepare_restart" };
    // The remote workspace is included to show that neither window nor origin matters for these
    // names.
    const Caller callers[] = {
        control_page,
        { "the workspace on the service", "workspace", "workspace", false, "https://app.sorvi.com.br/app" },
    };
    for (const auto& caller : callers) {
        for (auto command : own) {
            SCOPED_TRACE(std::string(caller.name) + ": " + std::string(command));
            auto access = moldura::check_access(data(), request(command, caller));
            ASSERT_TRUE(access) << access.error();
            // Success with no entries marks a name the table does not govern, as opposed to the
            // single-entry grant of the plugin commands.
            EXPECT_TRUE(access->empty());
        }
    }
}

} // namespace
} // namespace sorvi_desktop
