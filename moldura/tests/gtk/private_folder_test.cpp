// The run's private folder and its lock: what a start removes of the folders it finds, and what it leaves.
// No display and no engine: the folder is files and a lock.

#include "web_process_extension.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace moldura::gtk {
namespace {

namespace fs = std::filesystem;

class PrivateFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        GError* error = nullptr;
        char* made = g_dir_make_tmp("private-folders-XXXXXX", &error);
        ASSERT_NE(made, nullptr) << error->message;
        base = made;
        g_free(made);
    }
    void TearDown() override
    {
        for (int descriptor : held)
            close(descriptor);
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // A folder as a run leaves it: the extension, a nested folder of the engine's, and the mark.
    fs::path run_folder(const std::string& name, bool marked)
    {
        fs::path folder = base / name;
        fs::create_directories(folder / "filters");
        std::ofstream(folder / "moldura-web-extension.so") << "library";
        std::ofstream(folder / "filters" / "compiled") << "rules";
        if (marked)
            std::ofstream(folder / "held");
        return folder;
    }

    // Holds the folder's lock as its running program does.
    void hold(const fs::path& folder)
    {
        int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);
        held.push_back(descriptor);
    }

    fs::path base;
    std::vector<int> held;
};

TEST_F(PrivateFolders, OnlyTheFoldersOfEndedRunsAreRemoved)
{
    auto ended = run_folder("moldura-ended", true);
    auto running = run_folder("moldura-running", true);
    hold(running);
    auto unmarked = run_folder("moldura-unmarked", false);
    auto other_name = run_folder("other-ended", true);
    auto elsewhere = run_folder("elsewhere", true);
    fs::create_directory_symlink(elsewhere, base / "moldura-link");
    std::ofstream(base / "moldura-file") << "a file";

    remove_abandoned_private_folders(base.c_str());

    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running / "moldura-web-extension.so"));
    EXPECT_TRUE(fs::exists(unmarked / "moldura-web-extension.so"));
    EXPECT_TRUE(fs::exists(other_name / "held"));
    EXPECT_TRUE(fs::is_symlink(base / "moldura-link"));
    EXPECT_TRUE(fs::exists(elsewhere / "filters" / "compiled"));
    EXPECT_TRUE(fs::is_regular_file(base / "moldura-file"));

    // Once its program has ended, the running one's goes too.
    close(held.back());
    held.pop_back();
    remove_abandoned_private_folders(base.c_str());
    EXPECT_FALSE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unmarked));
}

// A link stands where a folder was: what it points to is never entered, whichever way the folder goes.
TEST_F(PrivateFolders, RemovalFollowsNoLink)
{
    auto elsewhere = run_folder("elsewhere", true);
    auto kept = [&] {
        return fs::exists(elsewhere / "moldura-web-extension.so")
            && fs::exists(elsewhere / "filters" / "compiled");
    };

    // A link inside an ended run's folder goes as a link.
    auto ended = run_folder("moldura-ended", true);
    fs::create_directory_symlink(elsewhere, ended / "linked");
    fs::create_symlink(elsewhere / "moldura-web-extension.so", ended / "filters" / "linked-file");
    remove_abandoned_private_folders(base.c_str());
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_TRUE(kept());

    // A path that names a link.
    fs::create_directory_symlink(elsewhere, base / "moldura-named-link");
    remove_private_folder((base / "moldura-named-link").string());
    EXPECT_TRUE(fs::is_symlink(base / "moldura-named-link"));
    EXPECT_TRUE(kept());

    // A run's folder whose name was taken over by a link before its release: the folder the run holds is
    // emptied, the link and what it points to stay.
    auto running = run_folder("moldura-running", true);
    PrivateFolder folder { running.string(), open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    ASSERT_GE(folder.lock, 0);
    fs::path moved = base / "moved";
    fs::rename(running, moved);
    fs::create_directory_symlink(elsewhere, running);
    release_private_folder(folder);
    EXPECT_EQ(folder.lock, -1);
    EXPECT_TRUE(fs::is_symlink(running));
    EXPECT_TRUE(kept());
    EXPECT_TRUE(fs::is_empty(moved));
}

TEST_F(PrivateFolders, AMadeFolderIsHeldUntilItIsReleased)
{
    // The runtime folder is where the folder is made first; GLib reads the variable once, here.
    g_setenv("XDG_RUNTIME_DIR", base.c_str(), TRUE);
    ASSERT_EQ(fs::path(g_get_user_runtime_dir()), base);
    auto ended = run_folder("moldura-ended", true);

    auto made = make_private_folder();

    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(fs::path(made->path).parent_path(), base);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(fs::path(made->path) / "held"));
    EXPECT_TRUE(fs::exists(fs::path(made->path) / "moldura-web-extension.so"));
    int other = open(made->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    remove_abandoned_private_folders(base.c_str());
    EXPECT_TRUE(fs::exists(made->path));

    std::string path = made->path;
    release_private_folder(*made);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(made->lock, -1);
}

} // namespace
} // namespace moldura::gtk
