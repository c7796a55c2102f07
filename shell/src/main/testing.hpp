#pragma once

// The program's start-up as the steps that run_program(ProgramOptions) runs, for the tests and the test
// programs: each step may be replaced, the configuration changed, commands and registrations added and the
// built application looked at. Beside startup.cpp, which runs these steps, only tests include this.

#include "core/dispatch.hpp"
#include "core/menu.hpp"
#include "startup.hpp"

#include <moldura/updater_plugin.hpp>

#include <expected>
#include <vector>

namespace sorvi_desktop {

// A change to the configuration as built, before the program uses it; a sentence is a fatal start-up failure.
using ContextChange = std::function<std::expected<void, std::string>(moldura::Context&)>;

// Commands a test adds to the program's table, and what it registers on the builder itself (its own state
// with manage<T>, setup steps), after the program's own.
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
    // Applied in order on the configuration thread, once the configuration is built.
    std::vector<ContextChange> context_changes;
    std::vector<Module> modules;
    // What the menu's `quit` starts, a new task each time; without one, `quit` does nothing.
    QuitTask quit_task;
    // Called with the application once it is built, before the loop runs.
    std::function<void(const moldura::App&)> built;
};

// The change that makes the program report `version`, in place of the build's.
ContextChange use_version(std::string version);

// The steps of the program run with `options`.
Startup program_startup(ProgramOptions options);

// Runs the steps as run_program(ProgramOptions) does.
int run_program(Startup);

} // namespace sorvi_desktop
