/*
 * Tests the application menu that setup_app installs and the listener from make_menu_listener, on
 * the headless backend. Tests check the menu's shape, that setup succeeds with or without a
 * control window, the effect of each item id, and how quit tasks start. QuitRecord is shared
 * between a test and the quit tasks it injects. recording_quit counts each start and finish on the
 * user-interface thread, and it can park on a one-shot receiver until the test calls let_go.
 * MenuShell installs setup_app and the listener, with an optional quit task, then waits until the
 * menu is set.
 */
#include "core/helpers.hpp"
#include "core/menu.hpp"
#include "core/service.hpp"
#include "core/setup.hpp"

#include <moldura/oneshot.hpp>
#include <moldura/system_browser.hpp>
#include <moldura/testing.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace sorvi_desktop;
using moldura::testing::window_options;
using ::testing::ElementsAre;

namespace {

// What the quit tasks that the menu started saw. Each task reports on the user-interface thread, where the
// test's waits look.
struct QuitRecord {
    // Every field below is read and written under this mutex, from tasks on the user-interface
    // thread and from the test thread.
    std::mutex mutex;
    int started = 0;
    int finished = 0;
    // True if any task began on the user-interface thread; it is only ever set, never cleared.
    bool on_ui_thread = false;
    // Weak handles on the App's lifetime, one per started task, to check that each task holds a
    // live App.
    std::vector<std::weak_ptr<const void>> apps;
    // While set, each task waits until the test lets it go.
    bool hold = false;
    std::vector<moldura::OneShotSender<bool>> holds;

    // Reads any int counter through a pointer to member, for example count(&QuitRecord::started),
    // under the lock.
    int count(int QuitRecord::*field)
    {
        std::lock_guard lock(mutex);
        return this->*field;
    }
    // The senders are moved out under the lock and then signalled outside it. Each held task is
    // released once, and a second call finds nothing to send.
    void let_go()
    {
        std::vector<moldura::OneShotSender<bool>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(holds);
        }
        for (auto& sender : taken)
            sender.send(true);
    }
};

boost::asio::awaitable<void> recording_quit(std::shared_ptr<QuitRecord> record, moldura::App app)
{
    // Checked before the first hop to the user-interface thread, so it records where the task
    // itself began.
    bool on_ui_thread = app.on_ui_thread();
    // The one-shot pair is made on the task's executor; the sender goes to the record only when
    // the task is to be held.
    auto [sender, receiver] = moldura::one_shot<bool>(co_await boost::asio::this_coro::executor);
    bool hold = false;
    // The lambda captures locals by reference, which stays valid because the task waits for on_ui
    // to finish.
    co_await app.on_ui([&] {
        std::lock_guard lock(record->mutex);
        ++record->started;
        record->on_ui_thread = record->on_ui_thread || on_ui_thread;
        record->apps.push_back(moldura::testing::lifetime_of(app));
        hold = record->hold;
        if (hold)
            record->holds.push_back(std::move(sender));
    });
    // The deadline is an hour away, so in practice the task waits until let_go sends.
    if (hold)
        co_await receiver.receive(std::chrono::steady_clock::now() + std::chrono::hours(1));
    co_await app.on_ui([&] {
        std::lock_guard lock(record->mutex);
        ++record->finished;
    });
}

// Adapts recording_quit into a QuitTask that shares one record across every quit the menu starts.
QuitTask recording(std::shared_ptr<QuitRecord> record)
{
    return [record](moldura::App app) { return recording_quit(record, std::move(app)); };
}

// The setup step and the menu listener on the headless backend, with the given windows.
struct MenuShell : moldura::testing::Harness {
    // With the default empty QuitTask, the listener has no quit task to start.
    explicit MenuShell(std::vector<moldura::WindowOptions> windows, QuitTask quit = {})
        : Harness(builder(std::move(quit)), moldura::testing::context_with(std::move(windows)))
    {
        backend->wait_until([this] { return !backend->menus().empty(); });
    }
    static moldura::Builder builder(QuitTask quit)
    {
        moldura::Builder builder;
        builder.setup(setup_app);
        builder.on_menu_event(make_menu_listener(std::move(quit)));
        return builder;
    }
    // Returns the control window's operations after the first `before`, which is the count taken
    // before an action.
    std::vector<std::string> operations_since(std::size_t before)
    {
        auto all = backend->window("control")->operations;
        return { all.begin() + static_cast<std::ptrdiff_t>(before), all.end() };
    }
    std::size_t operation_count() { return backend->window("control")->operations.size(); }
};

} // namespace

// Checks that there is exactly one submenu, along with each item's id, text, byte length and
// accelerator. Only quit has an accelerator.
TEST(AppMenu, IsOneSubmenuSorviWithTheThreeItemsInOrder)
{
    MenuShell shell({ window_options("control") });
    auto menus = shell.backend->menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].title, "Sorvi");
    struct Expected {
        const char* id;
        const char* text;
        std::size_t bytes;
        const char* accelerator;
    };
    const Expected items[] = {
        { "show",
            "Sorvi e atualiza\xC3\xA7\xC3\xB5"
            "es\xE2\x80\xA6",
            25, "" },
        { "devices", "Aplicativos conectados\xE2\x80\xA6", 25, "" },
        { "quit", "Sair da Sorvi", 13, "CmdOrCtrl+Q" },
    };
    ASSERT_EQ(menus[0].items.size(), std::size(items));
    for (std::size_t i = 0; i < std::size(items); ++i) {
        SCOPED_TRACE(items[i].id);
        const auto& item = menus[0].items[i];
        EXPECT_EQ(item.id, items[i].id);
        EXPECT_EQ(item.text, items[i].text);
        // Byte lengths are compared as well as text, so that a look-alike spelling with different
        // bytes fails.
        EXPECT_EQ(item.text.size(), items[i].bytes);
        EXPECT_EQ(item.accelerator, items[i].accelerator);
    }
    // The ellipsis is the one character U+2026, never three full stops.
    EXPECT_EQ(menus[0].items[0].text.find("..."), std::string::npos);
}

// The menu is set even when no window is labelled control, or when there is no window at all. A
// successful sync shows that setup did not stop the program.
TEST(SetupApp, SetsTheMenuWithOrWithoutAControlWindow)
{
    struct Case {
        const char* name;
        std::vector<moldura::WindowOptions> windows;
    };
    const Case cases[] = {
        { "with the control window", { window_options("control") } },
        { "without a window labelled control", { window_options("other"), window_options("workspace") } },
        { "with no window at all", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuShell shell(c.windows);
        auto menus = shell.backend->menus();
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0].title, "Sorvi");
        EXPECT_EQ(menus[0].items.size(), 3u);
        // Setup succeeded: the program runs on.
        EXPECT_TRUE(shell.backend->sync([] {}));
    }
}

// Closing a window other than the control window destroys it outright, and the workspace is
// untouched.
TEST(SetupApp, WithoutAControlWindowNoCloseRuleIsInstalledOnAnyOtherWindow)
{
    MenuShell shell({ window_options("other"), window_options("workspace") });
    shell.backend->user_closes("other");
    EXPECT_THAT(shell.backend->destroyed(), ElementsAre("other"));
    EXPECT_TRUE(shell.app().window("workspace").has_value());
}

// Item ids match exactly and case-sensitively: changed case, a trailing space, an empty id or
// another word all do nothing. The browser fake is a process-wide instance, so each case reads
// only the addresses added after its own starting count.
TEST(HandleMenuEvent, EachItemHasItsEffectAndEveryOtherIdNone)
{
    auto& browser = moldura::testing::SystemBrowser::instance();
    auto devices_page = std::string(SERVICE_ORIGIN) + "/desktop/devices";
    struct Case {
        std::string id;
        bool browser_starts;
        std::vector<std::string> control_operations;
        std::vector<std::string> opened;
        int quit_tasks;
    };
    const Case cases[] = {
        { "show", true, { "show", "unminimize", "focus" }, {}, 0 },
        { "devices", true, {}, { devices_page }, 0 },
        // A browser that cannot start shows nothing.
        { "devices", false, {}, {}, 0 },
        { "quit", true, {}, {}, 1 },
        { "Show", true, {}, {}, 0 },
        { "DEVICES", true, {}, {}, 0 },
        { "Quit", true, {}, {}, 0 },
        { "quit ", true, {}, {}, 0 },
        { "", true, {}, {}, 0 },
        { "sair", true, {}, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.id + "\"");
        // A browser that cannot start must neither open the page nor disturb the menu.
        browser.set_startable(c.browser_starts);
        auto earlier = browser.addresses().size();
        auto record = std::make_shared<QuitRecord>();
        MenuShell shell({ window_options("control"), window_options("workspace") }, recording(record));
        shell.backend->sync([&] { shell.app().window("control")->hide(); });
        shell.backend->user_minimizes("control");
        auto before = shell.operation_count();

        // user_chooses returns before a quit task has run, so finishing is awaited below rather
        // than assumed.
        shell.backend->user_chooses(c.id);

        EXPECT_EQ(shell.operations_since(before), c.control_operations);
        // The launcher runs apart from the menu: what it is handed arrives in its own time.
        EXPECT_TRUE(browser.wait_for(earlier + c.opened.size()));
        auto addresses = browser.addresses();
        EXPECT_EQ(
            std::vector<std::string>(addresses.begin() + std::ptrdiff_t(earlier), addresses.end()), c.opened);
        if (c.quit_tasks > 0) {
            EXPECT_TRUE(shell.backend->wait_until(
                [&] { return record->count(&QuitRecord::finished) == c.quit_tasks; }));
        }
        // Checked for every case, so an id other than quit must start no quit task.
        EXPECT_EQ(record->count(&QuitRecord::started), c.quit_tasks);
        // The menu keeps working afterwards, whatever happened.
        before = shell.operation_count();
        // "show" is chosen again after each case to prove the listener still works, whatever the
        // first choice did.
        shell.backend->user_chooses("show");
        EXPECT_THAT(shell.operations_since(before), ElementsAre("show", "unminimize", "focus"));
        auto control = *shell.backend->window("control");
        EXPECT_TRUE(control.visible);
        EXPECT_FALSE(control.minimized);
        EXPECT_TRUE(control.focused);
    }
}

// The tasks are held from the start, so the three choices can return only if the handler does not
// wait for its task. The test then checks that no task began on the user-interface thread and that
// each held a live App, before releasing them all.
TEST(HandleMenuEvent, EveryQuitStartsATaskOfItsOwnThatTheHandlerDoesNotWaitFor)
{
    auto record = std::make_shared<QuitRecord>();
    record->hold = true;
    MenuShell shell({ window_options("control") }, recording(record));

    // Each choice returns while the task it started is still held.
    shell.backend->user_chooses("quit");
    shell.backend->user_chooses("quit");
    shell.backend->user_chooses("quit");
    // started reaches 3 while finished stays 0, which shows each quit has its own task, all parked
    // at once.
    ASSERT_TRUE(shell.backend->wait_until([&] { return record->count(&QuitRecord::started) == 3; }));
    EXPECT_EQ(record->count(&QuitRecord::finished), 0);
    {
        std::lock_guard lock(record->mutex);
        EXPECT_FALSE(record->on_ui_thread);
        // Each task holds a live handle of this application.
        for (const auto& app : record->apps)
            EXPECT_FALSE(app.expired());
    }
    record->let_go();
    EXPECT_TRUE(shell.backend->wait_until([&] { return record->count(&QuitRecord::finished) == 3; }));
}

// Without a quit task, quit makes no control window operations and leaves the loop running.
TEST(HandleMenuEvent, WithoutAQuitTaskQuitDoesNothing)
{
    MenuShell shell({ window_options("control") });
    auto before = shell.operation_count();
    shell.backend->user_chooses("quit");
    EXPECT_TRUE(shell.operations_since(before).empty());
    EXPECT_TRUE(shell.backend->sync([] {}));
}
