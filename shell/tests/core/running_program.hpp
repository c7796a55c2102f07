#pragma once

// The whole program on the headless backend, as the core's tests start it.

#include "main/testing.hpp"

#include <moldura/headless.hpp>

#include <future>
#include <memory>
#include <optional>

namespace sorvi_desktop::testing {

inline Startup headless_startup()
{
    return program_startup({ .backend = [] { return std::make_unique<moldura::HeadlessBackend>(); } });
}

// A backend made here, so that the test can look at it while the program runs; the program owns it once it
// asks for it.
inline moldura::HeadlessBackend* hand_over_backend(Startup& startup)
{
    auto* backend = new moldura::HeadlessBackend();
    startup.backend = [backend] { return std::unique_ptr<moldura::Backend>(backend); };
    return backend;
}

// The program with its event loop on a thread of its own, from when its menus are set and its control window
// exists.
struct RunningProgram {
    explicit RunningProgram(Startup startup)
        : backend(hand_over_backend(startup))
    {
        std::promise<moldura::App> built;
        startup.built = [&](const moldura::App& app) { built.set_value(app); };
        exit = std::async(std::launch::async,
            [startup = std::move(startup)]() mutable { return run_program(std::move(startup)); });
        app = built.get_future().get();
        backend->wait_until([&] { return !backend->menus().empty() && app->window("control").has_value(); });
    }

    moldura::HeadlessBackend* backend;
    std::optional<moldura::App> app;
    std::future<int> exit;
};

} // namespace sorvi_desktop::testing
