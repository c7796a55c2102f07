#pragma once

// The program's start: the HTTPS client, the state, the shell's assembly, the configuration built on a thread
// of its own, then the event loop. Each outside step is a function so that every fatal path can be run.

#include "../core/dispatch.hpp"
#include "../core/menu.hpp"
#include "../core/setup.hpp"

#include <moldura/app.hpp>
#include <moldura/https.hpp>
#include <moldura/updater_plugin.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvi_desktop {

inline constexpr std::string_view USER_AGENT = "SorviDesktop/0.1.0 (Moldura; online)";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The settings of the one client: fixed user agent, 8 s to connect, 60 s a request, the compiled-in roots.
moldura::https::Settings client_settings();

// A module of the program: the commands it adds to the table, and what it registers on the builder itself
// (its own state with manage<T>, setup steps, menu listeners), before the shell is built.
struct Module {
    Commands commands;
    std::function<void(moldura::Builder&)> assemble;
};

struct Startup {
    std::function<std::expected<std::unique_ptr<moldura::https::Client>, std::string>()> build_client;
    std::function<moldura::AssetSource()> assets;
    std::function<std::expected<moldura::Context, std::string>(moldura::AssetSource)> build_context;
    std::function<std::unique_ptr<moldura::Backend>()> backend;
    std::size_t context_thread_stack = CONTEXT_THREAD_STACK;
    // The updater plugin's own client and limits; its endpoint and key come from the configuration.
    moldura::updater::PluginOptions updater;
    // Further commands after the program's own, in one table, and what they register on the builder.
    std::vector<Module> modules;
    // What the menu's `quit` starts, a new task each time; without one, `quit` does nothing.
    QuitTask quit_task;
    // Called with the application once it is built, before the loop runs.
    std::function<void(const moldura::App&)> built;
};

// The real program's steps on the given window system.
Startup program_startup(std::function<std::unique_ptr<moldura::Backend>()> backend);

// Runs the program to its end and returns its exit code; a fatal failure writes one line to standard error
// and returns 101.
int run_program(Startup);

} // namespace sorvi_desktop
