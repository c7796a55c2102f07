#pragma once

// The program's state, commands and workspace on the headless backend, with the control page listening for
// the workspace's sentences and a page in the workspace that answers close challenges as the test tells it.

#include "core/dispatch.hpp"
#include "core/state.hpp"
#include "main/program_commands.hpp"
#include "workspace/open_workspace.hpp"

#include "deadlines.hpp"

#include <moldura/system_browser.hpp>
#include <moldura/testing.hpp>
#include <moldura/url.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace workspace_testing {

using json = nlohmann::ordered_json;
using moldura::testing::usual_deadline;

inline constexpr std::string_view TOKEN = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

inline std::string message(std::string_view cmd, json payload = json::object())
{
    return json { { "cmd", cmd }, { "payload", std::move(payload) } }.dump();
}

// The close challenges the workspace page was asked, in order, as their nonces.
class WorkspacePage {
public:
    void asked(std::string nonce)
    {
        std::lock_guard lock(mutex_);
        nonces_.push_back(std::move(nonce));
        changed_.notify_all();
    }
    // The nonce of the n-th question (from 1), once it has been asked.
    std::optional<std::string> question(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, usual_deadline(), [&] { return nonces_.size() >= n; }))
            return std::nullopt;
        return nonces_[n - 1];
    }
    std::size_t questions()
    {
        std::lock_guard lock(mutex_);
        return nonces_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> nonces_;
};

struct Program : moldura::testing::Harness {
    Program()
        : Harness(builder(),
            moldura::testing::context_allowing(
                { "plugin:event|listen" }, { moldura::testing::window_options("control") }))
    {
        moldura::testing::SystemBrowser::instance().set_startable(true);
        EXPECT_TRUE(has_window("control"));
        auto listening = backend->page_sends("control",
            message("plugin:event|listen",
                { { "event", "workspace-access" }, { "target", { { "kind", "Any" } } }, { "handler", 1 } }));
        EXPECT_EQ(listening.wait_for(usual_deadline()), std::future_status::ready);
        auto listened = json::parse(listening.get());
        EXPECT_EQ(listened["ok"], true) << listened.dump();
        backend->on_evaluate([page = page](const std::string& label, const std::string& script) {
            constexpr std::string_view call = "window.SorviDesktop.requestClose(";
            auto at = script.rfind(call);
            if (label != "workspace" || at == std::string::npos)
                return;
            auto argument = script.substr(at + call.size());
            page->asked(json::parse(argument.substr(0, argument.rfind(')'))).get<std::string>());
        });
    }

    static moldura::Builder builder()
    {
        moldura::Builder builder;
        builder.manage<sorvi_desktop::State>(nullptr);
        builder.invoke_handler(sorvi_desktop::dispatch_command(sorvi_desktop::program_commands()));
        return builder;
    }

    sorvi_desktop::State& state() const { return app().state<sorvi_desktop::State>(); }

    // Starts a task on the program's runtime; its result, once it has ended.
    template <class T> std::future<T> start(boost::asio::awaitable<T> task)
    {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        app().spawn(finish(std::move(task), std::move(promise)));
        return future;
    }

    template <class T>
    static boost::asio::awaitable<void> finish(
        boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise)
    {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(task));
        }
    }

    template <class T> static std::optional<T> result(std::future<T>& future)
    {
        if (future.wait_for(usual_deadline()) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    std::optional<std::expected<void, sorvi_desktop::Message>> open(std::string token = std::string(TOKEN))
    {
        auto task = start(sorvi_desktop::open_workspace(app(), token));
        return result(task);
    }

    // The page's answer to the n-th close question.
    bool answer(std::size_t n, std::string_view word)
    {
        auto nonce = page->question(n);
        return nonce
            && !backend->page_navigates(
                "workspace", "sorvi-desktop://close/" + *nonce + "/" + std::string(word));
    }

    // The sentences the control page was sent since the last look, in order: a sentence of the test's own
    // goes after them through the same event loop and marks their end.
    std::vector<std::string> sentences()
    {
        const std::string end = "-- end --";
        app().emit_to("control", "workspace-access", end);
        std::vector<std::string> seen;
        for (;;) {
            auto reply = backend->page_sends("control", message("moldura:receive"));
            if (reply.wait_for(usual_deadline()) != std::future_status::ready) {
                ADD_FAILURE() << "the control page received nothing";
                return seen;
            }
            auto received = json::parse(reply.get());
            for (const auto& delivered : received["value"]) {
                auto sentence = delivered["payload"]["payload"].get<std::string>();
                if (sentence == end)
                    return seen;
                seen.push_back(sentence);
            }
        }
    }

    std::vector<std::string> operations(std::string_view label)
    {
        auto window = backend->window(label);
        return window ? window->operations : std::vector<std::string> {};
    }

    std::shared_ptr<WorkspacePage> page = std::make_shared<WorkspacePage>();
};

} // namespace workspace_testing
