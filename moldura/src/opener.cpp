#include <moldura/opener.hpp>

#include <gio/gio.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace moldura {

namespace {

// The address is one argument of its own: no shell ever reads it.
bool spawn_opener(const std::string& url, pid_t& child)
{
    std::string program = "xdg-open";
    std::string address = url;
    char* argv[] = { program.data(), address.data(), nullptr };
    return posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0;
}

bool wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// GIO's default handler returns once the browser has been started; xdg-open, where no handler is known, may
// only return when the browser ends.
bool launch_default_handler(const std::string& url)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return true;
    g_clear_error(&error);
    return false;
}

} // namespace

bool open_in_browser_and_wait(const std::string& url)
{
    if (launch_default_handler(url))
        return true;
    pid_t child;
    return spawn_opener(url, child) && wait_for(child);
}

bool open_in_browser_detached(const std::string& url)
{
    if (launch_default_handler(url))
        return true;
    pid_t child;
    if (!spawn_opener(url, child))
        return false;
    // Someone must reap the opener without holding the caller: a thread of its own does.
    std::thread([child] { wait_for(child); }).detach();
    return true;
}

} // namespace moldura
