#include <moldura/app.hpp>

#include <spawn.h>
#include <unistd.h>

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
                auto code = invoke.payload.is_object() ? invoke.payload.value("code", 0) : 0;
                invoke.responder.resolve(nullptr);
                app.request_exit(code);
                return true;
            }
            return false;
        },
        {} };
}

bool relaunch_self()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty())
        return false;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    return posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0;
}

} // namespace moldura
