#pragma once

// Runs an application on the headless backend, its event loop on a thread of its own, so that the test can
// play the user, the page and the window system from the outside.

#include <moldura/app.hpp>
#include <moldura/headless.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace moldura::testing {

inline WindowOptions window_options(std::string label, std::string url = "index.html")
{
    WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.title = "Test";
    return options;
}

inline Context context_with(std::vector<WindowOptions> windows)
{
    Context context;
    context.config.product_name = "Test";
    context.package.version = SemanticVersion { 0, 3, 1, {}, {} };
    context.config.identifier = "test.moldura";
    context.config.windows = std::move(windows);
    return context;
}

// Permission data that lets the local pages of every window call exactly these plugin commands (full names,
// "plugin:event|listen"), resolved from one manifest a plugin and one capability as the program's own data
// is.
PermissionData permissions_allowing(const std::vector<std::string>& commands);

inline Context context_allowing(
    std::vector<std::string> commands, std::vector<WindowOptions> windows = { window_options("control") })
{
    auto context = context_with(std::move(windows));
    context.permissions = permissions_allowing(commands);
    return context;
}

// A further access check, asked only for plugin commands the permission data has let through: a test may
// refuse more than the data does, never let through what it refuses.
void also_refuse(Builder&, AccessCheck);

// Expires once the application's shared core is gone.
std::weak_ptr<const void> lifetime_of(const App&);

// A page's reply as JSON once it has come; the text "no reply" when it has not within the tests' usual
// deadline.
nlohmann::ordered_json reply_of(std::future<std::string>& reply);

class Harness {
public:
    explicit Harness(Builder builder, Context context = context_with({ window_options("control") }),
        RunCallback callback = {})
    {
        auto owned = std::make_unique<HeadlessBackend>();
        backend = owned.get();
        auto built = builder.build(std::move(context), std::move(owned));
        if (!built)
            throw std::runtime_error(built.error());
        application.emplace(std::move(*built));
        auto exit = exit_code_.get_future();
        exit_future = exit.share();
        loop = std::thread([this, callback = std::move(callback)]() mutable {
            exit_code_.set_value(application->run(std::move(callback)));
        });
    }

    ~Harness()
    {
        backend->quit();
        loop.join();
    }

    App app() const { return application->handle(); }

    // The exit code, once the loop has ended by itself; nothing when it has not within the limit (stretched
    // by SORVI_TEST_TIME_SCALE).
    std::optional<int> exit_code(std::chrono::milliseconds limit = std::chrono::seconds(10));

    bool has_window(std::string_view label)
    {
        return backend->wait_until([&] { return app().window(label).has_value(); });
    }

    // The page's call through the bridge and the answer exactly as the page receives it.
    std::string call(std::string_view label, std::string_view command,
        nlohmann::ordered_json payload = nlohmann::ordered_json::object());

    HeadlessBackend* backend = nullptr;
    std::optional<Application> application;
    std::shared_future<int> exit_future;
    std::thread loop;

private:
    std::promise<int> exit_code_;
};

} // namespace moldura::testing
