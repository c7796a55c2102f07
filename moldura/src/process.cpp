/*
 * Serves the "process" plugin's restart and exit commands and starts this program again with its
 * own arguments. Both commands answer the invoke before asking the app to exit; any other command
 * returns false. relaunch_self rebuilds the argument list from /proc/self/cmdline and spawns
 * own_program, the path captured during static initialisation.
 */
#include <moldura/app.hpp>
#include <moldura/json_member.hpp>

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace moldura {

Plugin process_plugin()
{
    return Plugin { "process",
        [](const App& app, std::string_view command, Invoke& invoke) {
            if (command == "restart") {
                invoke.responder.resolve(nullptr);
                app.request_exit(RESTART_EXIT_CODE);
                return true;
            }
            if (command == "exit") {
                int code = 0;
                // A missing code means 0. A given code must be an integer within the 32-bit range,
                // so 1.5 and 4294967296 are both rejected without exiting.
                if (const auto* given = find_member(invoke.payload, "code")) {
                    if (!given->is_number_integer() || given->get<std::int64_t>() < INT32_MIN
                        || given->get<std::int64_t>() > INT32_MAX) {
                        invoke.responder.reject("exit needs a 32-bit integer code");
                        return true;
                    }
                    code = given->get<int>();
                }
                invoke.responder.resolve(nullptr);
                app.request_exit(code);
                return true;
            }
            return false;
        },
        {}, {} };
}

namespace {

// Read once at start: an update may replace the file, and /proc/self/exe keeps naming the old one.
const std::string own_program = [] {
    std::error_code error;
    // The error_code overload does not throw; on failure the path stays empty and relaunch_self
    // then refuses.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}();

} // namespace

bool relaunch_self()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // The arguments are NUL-terminated, so "a\0b\0" gives "a" and "b"; the final NUL adds no empty
    // argument, since start then reaches the size.
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty() || own_program.empty())
        return false;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    // The child is never waited for; true only means it was started.
    return posix_spawn(&child, own_program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

} // namespace moldura
