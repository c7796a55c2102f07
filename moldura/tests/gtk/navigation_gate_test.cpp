// The user-interface end of the navigation questions over a real socket: it hears a page's hello, answers
// each question with its number, and drops a web process that stops reading its answers rather than wait
// for it on the user-interface thread, as it drops one that sends a line longer than any question.

#include "backend_state.hpp"
#include "gate_protocol.hpp"
#include "harness.hpp"
#include "navigation_gate.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace moldura::testing {
namespace {

int connect_to(const std::string& path)
{
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small buffer fills soon: the gate's answers pile up in it unread.
    int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        return -1;
    }
    return client;
}

bool send_text(int client, const std::string& text)
{
    return send(client, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// Iterates the loop until the flag is set, or for at most the deadline.
bool wait_until(const std::atomic<bool>& flag)
{
    return Harness::wait_for([&] { return flag.load(); });
}

TEST(NavigationGate, AnswersByNumberAndDropsAWebProcessThatStopsReading)
{
    auto folder = std::filesystem::path(std::getenv("MOLDURA_TEST_ROOT")) / "gate-test";
    std::filesystem::create_directories(folder);
    std::string path = (folder / "gate").string();
    gtk::BackendState state;
    auto gate = gtk::NavigationGate::listen(state, path);
    ASSERT_TRUE(gate);

    // One that reads: a hello, then a question about a page no window shows, refused under its number.
    std::atomic<bool> answered = false;
    std::string answer;
    std::thread reader([&] {
        int client = connect_to(path);
        if (client >= 0 && send_text(client, gtk::gate_hello_line(41))
            && send_text(client, gtk::gate_question(9, 42, "https://a.test/"))) {
            char buffer[16] = {};
            ssize_t got = recv(client, buffer, sizeof buffer - 1, 0);
            if (got > 0)
                answer.assign(buffer, std::size_t(got));
        }
        if (client >= 0)
            close(client);
        answered = true;
        g_main_context_wakeup(nullptr);
    });
    ASSERT_TRUE(wait_until(answered));
    reader.join();
    EXPECT_EQ(answer, gtk::gate_answer(9, false));
    EXPECT_TRUE(state.watched_pages.contains(41));

    // One that asks and never reads: the gate stops answering it, and the socket breaks under its writes.
    std::atomic<bool> dropped = false;
    bool broke = false;
    std::thread flooder([&] {
        int client = connect_to(path);
        for (std::uint64_t number = 1; client >= 0 && number < 10'000'000; ++number) {
            if (!send_text(client, gtk::gate_question(number, 42, "https://a.test/"))) {
                broke = true;
                break;
            }
        }
        if (client >= 0)
            close(client);
        dropped = true;
        g_main_context_wakeup(nullptr);
    });
    EXPECT_TRUE(wait_until(dropped));
    flooder.join();
    EXPECT_TRUE(broke);

    // One that sends a line longer than any question (a 32 MiB address): the gate ends the connection once
    // the line has outgrown a question, unanswered, and takes no more of it.
    std::atomic<bool> cut = false;
    bool cut_short = false;
    std::string long_answer;
    std::thread long_line([&] {
        int client = connect_to(path);
        std::string line = "1 42 https://a.test/" + std::string(32 << 20, 'a') + "\n";
        if (client >= 0) {
            ssize_t sent = send(client, line.data(), line.size(), MSG_NOSIGNAL);
            cut_short = sent < ssize_t(line.size());
            char buffer[16] = {};
            ssize_t got = recv(client, buffer, sizeof buffer - 1, 0);
            if (got > 0)
                long_answer.assign(buffer, std::size_t(got));
            close(client);
        }
        cut = true;
        g_main_context_wakeup(nullptr);
    });
    EXPECT_TRUE(wait_until(cut));
    long_line.join();
    EXPECT_TRUE(cut_short);
    EXPECT_EQ(long_answer, "");
    // A question carries an address up to that length, and none longer.
    EXPECT_EQ(gtk::gate_question(1, 42, std::string(gtk::gate_max_address + 1, 'a')), "");
    EXPECT_NE(gtk::gate_question(1, 42, std::string(gtk::gate_max_address, 'a')), "");
    gate.reset();
}

} // namespace
} // namespace moldura::testing
