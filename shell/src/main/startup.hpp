#pragma once

// The program's start: the HTTPS client, the state, the shell's assembly with the program's commands, the
// configuration built on a thread of its own, then the event loop.

#include <moldura/app.hpp>
#include <moldura/https.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvi_desktop {

inline constexpr std::string_view USER_AGENT = "SorviDesktop/0.1.0 (Moldura; online)";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The settings of the one client: fixed user agent, 8 s to connect, 60 s a request, the compiled-in roots.
moldura::https::Settings client_settings();

// What the program is run with: the window system, and what a development build trusts and reports.
struct ProgramOptions {
    std::function<std::unique_ptr<moldura::Backend>()> backend;
    // A certificate authority that the HTTPS client and the updater trust beside the compiled-in roots;
    // empty: the build's roots alone.
    std::string authority_pem {};
    // The version the program reports in place of the build's, the new version an update brings; empty: the
    // build's.
    std::string version {};
};

// Runs the program to its end and returns its exit code; a fatal failure writes one line to standard error
// and returns 101.
int run_program(ProgramOptions);

} // namespace sorvi_desktop
