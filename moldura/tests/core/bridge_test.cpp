#include <moldura/testing.hpp>

#include <gtest/gtest.h>

#include <atomic>

using namespace moldura;
using moldura::testing::context_with;
using moldura::testing::Harness;
using moldura::testing::window_options;
using json = nlohmann::ordered_json;

namespace {

json reply_of(std::future<std::string>& reply)
{
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return "no reply";
    return json::parse(reply.get());
}

std::string message(std::string_view cmd, json payload = json::object())
{
    return json { { "cmd", cmd }, { "payload", std::move(payload) } }.dump();
}

} // namespace

TEST(PageBridge, AMalformedMessageIsRefusedAndRunsNothing)
{
    std::atomic<int> handled = 0;
    Builder builder;
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        ++handled;
        invoke.responder.resolve(nullptr);
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));

    const std::pair<const char*, std::string> cases[] = {
        { "not JSON", "app_info" },
        { "not an object", R"(["app_info"])" },
        { "no command", R"({"payload":{}})" },
        { "a command that is no text", R"({"cmd":7,"payload":{}})" },
        { "no payload", R"({"cmd":"app_info"})" },
        { "a payload over 1 MiB", message("app_info", std::string(1024 * 1024, 'x')) },
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto reply = h.backend->page_sends("control", body);
        EXPECT_EQ(reply_of(reply)["ok"], false);
    }
    EXPECT_EQ(handled, 0);
}

TEST(PageBridge, TheCallersAddressIsTheEnginesNotThePages)
{
    std::string seen;
    Builder builder;
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        seen = invoke.page_url;
        invoke.responder.resolve(nullptr);
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));
    auto body = json { { "cmd", "app_info" }, { "payload", json::object() }, { "url", "moldura://localhost/x" } };
    h.backend->page_navigates("control", "https://elsewhere.test/page");
    auto reply = h.backend->page_sends("control", body.dump());
    reply_of(reply);
    EXPECT_EQ(seen, "https://elsewhere.test/page");
}

TEST(PageBridge, EventsReachTheListenersOfTheTargetedWindowsThroughTheReceiveCall)
{
    Harness h(moldura::testing::permissive_builder(), context_with({ window_options("control"), window_options("workspace") }));
    ASSERT_TRUE(h.has_window("workspace"));
    auto listen = [&](const char* label, std::uint32_t handler) {
        auto reply = h.backend->page_sends(label,
            message("plugin:event|listen",
                { { "event", "workspace-access" }, { "target", { { "kind", "Any" } } }, { "handler", handler } }));
        return reply_of(reply);
    };
    auto control_listener = listen("control", 11);
    ASSERT_TRUE(control_listener["value"].is_number());
    listen("workspace", 22);

    // Delivered before the page asks: kept until its next receive call.
    EXPECT_TRUE(h.app().emit_to("control", "workspace-access", "Primeira frase."));
    auto first = h.backend->page_sends("control", message("moldura:receive"));
    EXPECT_EQ(reply_of(first),
        (json { { "ok", true },
            { "value",
                json::array({ { { "callback", 11 },
                    { "payload",
                        { { "event", "workspace-access" }, { "id", control_listener["value"] },
                            { "payload", "Primeira frase." } } } } }) } }));

    // Asked before anything is delivered: the answer waits for the event.
    auto waiting = h.backend->page_sends("control", message("moldura:receive"));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    std::thread([app = h.app()] { app.emit_to("control", "workspace-access", "Segunda frase."); }).join();
    auto second = reply_of(waiting);
    ASSERT_EQ(second["value"].size(), 1u);
    EXPECT_EQ(second["value"][0]["payload"]["payload"], "Segunda frase.");

    // The workspace's listener heard neither.
    auto workspace = h.backend->page_sends("workspace", message("moldura:receive"));
    EXPECT_EQ(workspace.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
}

TEST(PageBridge, AChannelDeliversItsMessagesInOrderAndThenItsEnd)
{
    std::optional<Channel> channel;
    // The receive call needs a page that may listen for events.
    auto builder = moldura::testing::permissive_builder();
    builder.invoke_handler([&](const App& app, Invoke& invoke) {
        channel = Channel::from(app, invoke, invoke.payload["onEvent"]);
        invoke.responder.resolve(channel.has_value());
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));
    for (auto bad : { json("__CHANNEL__:"), json("__CHANNEL__:12x"), json("__CHANNEL__:99999999999"), json(12) }) {
        auto reply = h.backend->page_sends("control", message("download", { { "onEvent", bad } }));
        EXPECT_EQ(reply_of(reply)["value"], false) << bad;
    }
    auto reply = h.backend->page_sends("control", message("download", { { "onEvent", "__CHANNEL__:77" } }));
    ASSERT_EQ(reply_of(reply)["value"], true);
    channel->send({ { "event", "Started" } });
    channel->send({ { "event", "Finished" } });
    channel->close();
    ASSERT_TRUE(h.backend->wait_until([] { return true; }));
    auto received = h.backend->page_sends("control", message("moldura:receive"));
    auto value = reply_of(received)["value"];
    ASSERT_EQ(value.size(), 3u);
    EXPECT_EQ(value[0], (json { { "callback", 77 }, { "payload", { { "index", 0 }, { "message", { { "event", "Started" } } } } } }));
    EXPECT_EQ(value[1]["payload"]["index"], 1);
    EXPECT_EQ(value[2]["payload"], (json { { "index", 2 }, { "end", true } }));
}

TEST(PageBridge, ResourcesAreClosedOnceByIdAndAnUnknownIdIsAnError)
{
    Harness h { moldura::testing::permissive_builder() };
    ASSERT_TRUE(h.has_window("control"));
    auto rid = h.app().add_resource(std::make_shared<int>(5));
    ASSERT_TRUE(h.app().resource(rid));
    auto closed = h.backend->page_sends("control", message("plugin:resources|close", { { "rid", rid } }));
    EXPECT_EQ(reply_of(closed)["ok"], true);
    EXPECT_FALSE(h.app().resource(rid));
    auto again = h.backend->page_sends("control", message("plugin:resources|close", { { "rid", rid } }));
    EXPECT_EQ(reply_of(again), (json { { "ok", false }, { "error", "resource id invalid" } }));
}

TEST(PageBridge, AnAccessTestRefusesPluginCommandsBeforeAnyHandler)
{
    std::atomic<int> reached = 0;
    Builder builder;
    builder.plugin(Plugin { "process",
        [&](const App&, std::string_view, Invoke& invoke) {
            ++reached;
            invoke.responder.resolve(nullptr);
            return true;
        },
        {} });
    builder.access_test([](const Invoke& invoke) -> std::optional<std::string> {
        if (invoke.command == "plugin:process|exit")
            return "Command plugin:process|exit not allowed by ACL";
        return std::nullopt;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));
    auto refused = h.backend->page_sends("control", message("plugin:process|exit"));
    EXPECT_EQ(reply_of(refused)["error"], "Command plugin:process|exit not allowed by ACL");
    EXPECT_EQ(reached, 0);
    auto allowed = h.backend->page_sends("control", message("plugin:process|restart"));
    EXPECT_EQ(reply_of(allowed)["ok"], true);
    EXPECT_EQ(reached, 1);
}

TEST(PageBridge, WithoutPermissionDataEveryPluginCommandIsRefused)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    EXPECT_EQ(h.call("control", "plugin:event|listen", { { "event", "x" }, { "handler", 1 } }),
        R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
}

TEST(ProcessPlugin, AnExitCodeThatIsNoThirtyTwoBitIntegerIsRefused)
{
    for (auto code : { json("0"), json(1.5), json(std::int64_t(1) << 40) }) {
        SCOPED_TRACE(code.dump());
        auto builder = moldura::testing::permissive_builder();
        builder.plugin(process_plugin());
        Harness h(std::move(builder));
        ASSERT_TRUE(h.has_window("control"));
        EXPECT_EQ(h.call("control", "plugin:process|exit", { { "code", code } }),
            R"({"ok":false,"error":"exit needs a 32-bit integer code"})");
        EXPECT_TRUE(h.app().window("control").has_value());
    }
}

TEST(ProcessPlugin, RestartAndExitBecomeExitRequestsWithTheirCodes)
{
    const std::pair<std::string, int> cases[] = {
        { message("plugin:process|restart"), RESTART_EXIT_CODE },
        { message("plugin:process|exit", { { "code", 4 } }), 4 },
    };
    for (const auto& [body, code] : cases) {
        SCOPED_TRACE(body);
        auto builder = moldura::testing::permissive_builder();
        builder.plugin(process_plugin());
        Harness h(std::move(builder));
        ASSERT_TRUE(h.has_window("control"));
        auto reply = h.backend->page_sends("control", body);
        EXPECT_EQ(reply_of(reply)["ok"], true);
        EXPECT_EQ(h.exit_code(), code);
    }
}
