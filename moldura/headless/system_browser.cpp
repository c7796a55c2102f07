/*
 * Sets up, once per process, a throw-away folder holding a shell script, a desktop entry that
 * names the script as the handler of http and https addresses, and a default-application list that
 * picks that entry. It then points the XDG variables and PATH at that folder. The script appends
 * each address it is given to a log file as one line; addresses() reads that file back and
 * wait_for() polls it. set_startable() turns the script's owner execute bit on or off.
 */
#include <moldura/system_browser.hpp>

#include "deadlines.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace moldura::testing {

namespace {

// Missing parent folders are made first, so a fresh root can take bin, data/applications and
// config; a failed open or write leaves the stream bad and throws.
void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

SystemBrowser& SystemBrowser::instance()
{
    // A function-local static: the constructor, and with it every environment change, runs on the
    // first call only; later calls get the same object.
    static SystemBrowser browser;
    return browser;
}

SystemBrowser::SystemBrowser()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "moldura-browser-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the path of the
    // folder it made.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the test browser");
    root_ = pattern;
    program_ = root_ / "bin" / "test-browser";
    log_ = root_ / "opened.txt";
    // Only shell built-ins: the narrowed PATH finds nothing else. The address is one line, appended whole.
    write_file(program_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    // owner_all gives the owner read, write and execute and clears every group and other bit.
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    write_file(root_ / "data" / "applications" / "test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + program_.string()
            + " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    write_file(root_ / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
        "x-scheme-handler/http=test-browser.desktop\n");
    // The log starts empty, so addresses() returns nothing until the script has run.
    write_file(log_, "");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
    // PATH names a folder that nothing here creates, so no program can be found by name.
    setenv("PATH", (root_ / "empty").c_str(), 1);
    unsetenv("BROWSER");
    // No session bus: the desktop's handlers are started directly.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("GIO_USE_VFS", "local", 1);
}

std::vector<std::string> SystemBrowser::addresses() const
{
    std::ifstream file(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool SystemBrowser::wait_for(std::size_t count, std::chrono::milliseconds limit) const
{
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    // Rereads the whole log every five milliseconds: with count 2 and one line logged, it keeps
    // waiting until a second line appears or the deadline passes.
    while (addresses().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void SystemBrowser::set_startable(bool startable)
{
    // Without execute, the owner keeps only read and write.
    std::filesystem::permissions(program_,
        startable ? std::filesystem::perms::owner_all
                  : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace moldura::testing
