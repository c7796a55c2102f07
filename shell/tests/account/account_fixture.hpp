#pragma once

// The account's commands as the control page calls them: the program's dispatcher on the headless backend, a
// State whose client reaches SERVICE_ORIGIN through a loopback HTTPS server acting as its proxy, the real
// Secret Service of the session the test runs in, a clock the test sets, and recorded hand-overs to the
// system browser and to the workspace.

#include "account/account_module.hpp"
#include "account/credential.hpp"
#include "core/dispatch.hpp"
#include "core/state.hpp"
#include "main/program_commands.hpp"

#include "service_fixture.hpp"

#include <moldura/testing.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvi_desktop::testing {

// The monotonic clock of the commands, set by the test.
class TestClock {
public:
    Clock::time_point now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Clock::time_point at)
    {
        std::lock_guard lock(mutex_);
        now_ = at;
    }

private:
    mutable std::mutex mutex_;
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1000);
};

// What the commands handed over, and what the hand-overs answer.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> browser_addresses;
    bool browser_opens = true;
    std::vector<std::string> workspace_tokens;
    std::optional<std::string> workspace_refusal;

    std::vector<std::string> addresses()
    {
        std::lock_guard lock(mutex);
        return browser_addresses;
    }
    std::vector<std::string> tokens()
    {
        std::lock_guard lock(mutex);
        return workspace_tokens;
    }
};

// The program's command table, its account commands on the test's browser, workspace and clock, on the
// headless backend.
struct Shell : moldura::testing::Harness {
    Shell(std::vector<moldura::WindowOptions> windows, std::shared_ptr<TestClock> clock,
        std::shared_ptr<Recorded> recorded)
        : Harness(builder(services(clock, recorded)), moldura::testing::context_with(std::move(windows)))
    {
        backend->wait_until([this] { return !backend->windows().empty(); });
    }

    static AccountServices services(std::shared_ptr<TestClock> clock, std::shared_ptr<Recorded> recorded)
    {
        AccountServices services;
        services.now = [clock] { return clock->now(); };
        services.open_browser = [recorded](std::string url) -> boost::asio::awaitable<bool> {
            std::lock_guard lock(recorded->mutex);
            recorded->browser_addresses.push_back(std::move(url));
            co_return recorded->browser_opens;
        };
        services.open_workspace
            = [recorded](
                  moldura::App, std::string token) -> boost::asio::awaitable<std::expected<void, Message>> {
            std::lock_guard lock(recorded->mutex);
            recorded->workspace_tokens.push_back(std::move(token));
            if (recorded->workspace_refusal)
                co_return std::unexpected(*recorded->workspace_refusal);
            co_return std::expected<void, Message> {};
        };
        return services;
    }

    static moldura::Builder builder(AccountServices services)
    {
        moldura::Builder builder;
        builder.manage<State>(build_client(30s));
        builder.invoke_handler(dispatch_command(program_commands(std::move(services))));
        return builder;
    }

    State& state() const { return app().state<State>(); }
};

inline std::string answered(std::string_view value)
{
    return R"({"ok":true,"value":)" + std::string(value) + "}";
}

inline std::string refused(std::string_view sentence)
{
    return nlohmann::ordered_json { { "ok", false }, { "error", sentence } }.dump();
}

inline CredentialEntry credential()
{
    auto entry = open_credential();
    if (!entry)
        throw std::runtime_error(entry.error());
    return *entry;
}

// The stored session token, or nothing when none is stored; a store that fails otherwise fails the test.
inline std::optional<std::string> stored_token()
{
    auto read = read_secret(credential());
    if (read)
        return *read;
    if (read.error().kind != CredentialFailure::Kind::NoStoredCredential)
        ADD_FAILURE() << "the Secret Service failed: " << read.error().detail;
    return std::nullopt;
}

inline void store_token(const std::string& token)
{
    auto written = write_secret(credential(), token);
    ASSERT_TRUE(written.has_value()) << written.error().detail;
}

inline void forget_token()
{
    (void)remove_credential(credential());
}

// A suite of the account's commands against one loopback service, with no stored token before or after a
// test.
class AccountSuite : public ServiceSuite {
protected:
    void SetUp() override { forget_token(); }
    void TearDown() override { forget_token(); }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
};

} // namespace sorvi_desktop::testing
