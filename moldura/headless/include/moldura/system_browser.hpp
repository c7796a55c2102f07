#pragma once

// A system browser of the test's own, reached the way the real one is: through the desktop's default handler
// for https addresses. A throw-away folder holds a desktop entry and the association that makes it the
// default; the process's XDG folders point there, so the opener finds it like any other browser. The entry
// starts a script that writes each address it is given, one a line, to a file the test reads.
//
// The folders are set for the whole process, before anything asks the desktop for its handlers, so a test
// program that uses this makes one and keeps it for its whole run. PATH is narrowed too, so that no other
// opener of the machine can stand in when the handler cannot be started.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace moldura::testing {

class SystemBrowser {
public:
    // The one browser of the process, made on first use.
    static SystemBrowser& instance();

    // Every address handed over so far, in order.
    std::vector<std::string> addresses() const;
    // Waits until at least that many addresses have been handed over; false when they do not come in time
    // (the limit stretched by SORVI_TEST_TIME_SCALE).
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The handler can no longer be started (or can again): its program loses its execute permission.
    void set_startable(bool);

private:
    SystemBrowser();
    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path log_;
};

} // namespace moldura::testing
