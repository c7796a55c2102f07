/*
 * Tests how replace_program_file installs a new program over the old one. The new file is renamed
 * over the old, keeps its permission bits, follows a symlink to its target, and leaves the folder
 * unchanged on every refusal or failure. Failures are caused with a file-size limit, a folder that
 * cannot be written and a folder that cannot be read. As superuser, the replacement runs in a
 * forked child that drops to an unprivileged user and reports through its exit status. StagedFile
 * and running_program_file are also tested directly.
 */
#include "minisign_keys.hpp"

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace {

namespace fs = std::filesystem;
namespace messages = moldura::updater::messages;
using moldura::test::read_file;
using moldura::test::write_file;
using moldura::updater::replace_program_file;

// Lists only the names directly in the folder, so a staged file left beside the program shows up
// in the comparisons.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// lstat describes a symlink itself, not its target. A failure is recorded, and the test goes on
// with a zeroed status.
struct stat status_of(const fs::path& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

class ProgramFile : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(program, "the old program");
        // A distinctive mode that the replacement must carry over to the new file.
        fs::permissions(program, fs::perms(0751));
    }

    moldura::test::TemporaryFolder folder;
    fs::path program = folder.path() / "sorvi";
    // 10015 bytes, well past the 1024-byte file-size limit that one test sets.
    std::string package = std::string(10000, 'n') + "the new program";
};

TEST_F(ProgramFile, IsReplacedByANewFileWithTheOldMode)
{
    auto before = status_of(program);
    auto replaced = replace_program_file(program, package);
    ASSERT_TRUE(replaced) << replaced.error();

    EXPECT_EQ(read_file(program), package);
    auto after = status_of(program);
    // & 07777 drops the file-type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0751u);
    // A different inode shows the path was renamed over rather than rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of renamed over";
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });
}

TEST_F(ProgramFile, BehindALinkIsReplacedWhileTheLinkStays)
{
    auto link = folder.path() / "sorvi-link";
    fs::create_symlink(program, link);
    auto replaced = replace_program_file(link, package);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string> { "sorvi", "sorvi-link" }));
}

TEST_F(ProgramFile, ThatIsMissingOrAFolderIsRefusedAndNothingChanges)
{
    fs::create_directory(folder.path() / "folder");
    write_file(folder.path() / "folder" / "inside", "kept");
    // A folder, a missing file, and a path whose parent folder is missing; none of them may lead
    // to anything being created.
    const fs::path cases[]
        = { folder.path() / "folder", folder.path() / "absent", folder.path() / "absent" / "sorvi" };
    for (const auto& target : cases) {
        SCOPED_TRACE(target);
        auto replaced = replace_program_file(target, package);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), messages::program_not_replaceable);
        EXPECT_EQ(names_in(folder.path()), (std::set<std::string> { "folder", "sorvi" }));
        EXPECT_EQ(names_in(folder.path() / "folder"), std::set<std::string> { "inside" });
        EXPECT_EQ(read_file(program), "the old program");
    }
}

// The system refuses to let this process write a file larger than 1 KiB: the new file cannot be completed.
TEST_F(ProgramFile, ThatCannotBeWrittenCompletelyStaysAsItWasWithNothingBeside)
{
    struct rlimit old_limit { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, a write past the limit fails as an error instead of ending the test
    // process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 1024;
    // Only the soft limit is lowered, so it can be raised back to old_limit afterwards.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    auto replaced = replace_program_file(program, package);

    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Both are restored before any assertion, because a failing ASSERT returns from the test at
    // once.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), messages::install_failed);
    EXPECT_EQ(read_file(program), "the old program");
    EXPECT_EQ(status_of(program).st_mode & 07777, 0751u);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });
}

// A folder this process may not write into. The superuser writes into any folder, so as the superuser the
// replacement runs in a child that has become the unprivileged user "nobody".
TEST_F(ProgramFile, InAFolderThatMayNotBeWrittenStaysAsItWas)
{
    std::string error;
    if (::geteuid() != 0) {
        // Without write permission on the folder no staged file can be created. The mode is
        // restored before asserting, so the temporary folder can still be removed.
        fs::permissions(folder.path(), fs::perms(0555));
        auto replaced = replace_program_file(program, package);
        fs::permissions(folder.path(), fs::perms(0700));
        ASSERT_FALSE(replaced);
        error = replaced.error();
    } else {
        fs::permissions(folder.path(), fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t nobody = 65534;
            // The group is changed first, because once setuid has dropped root the process can no
            // longer change its group.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(3);
            // The exit status is 0 if replaced, 1 for install_failed, 2 for any other error, and 3
            // if privileges could not be dropped.
            auto replaced = replace_program_file(program, package);
            ::_exit(replaced ? 0 : replaced.error() == messages::install_failed ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become nobody";
        ASSERT_NE(WEXITSTATUS(status), 0) << "replaced in a folder it may not write into";
        // Status 2 becomes a text that differs from install_failed, so the check below fails and
        // shows it.
        error = WEXITSTATUS(status) == 1 ? messages::install_failed : "another refusal";
    }
    EXPECT_EQ(error, messages::install_failed);
    EXPECT_EQ(read_file(program), "the old program");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });
}

// After the rename the folder is flushed, which needs the folder opened for reading. In a folder this process
// may write and search but not read, that step fails although the new program is in place: the install is
// done, and the failure is told on the error output. As the superuser, who reads any folder, the replacement
// runs in a child that has become "nobody".
TEST_F(ProgramFile, WhoseFolderCannotBeFlushedAfterTheRenameIsReplacedAndTheFailureTold)
{
    moldura::test::TemporaryFolder logs;
    auto log = logs.path() / "stderr";
    // Runs in the child: it sends the error output to the log file, then returns 0, 1 or 2 as in
    // the test above, or 4 if the redirect failed.
    auto replace_telling = [&] {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0 || ::dup2(out, STDERR_FILENO) < 0)
            return 4;
        auto replaced = replace_program_file(program, package);
        return replaced ? 0 : replaced.error() == messages::install_failed ? 1 : 2;
    };
    // The log folder must be writable by the unprivileged child.
    fs::permissions(logs.path(), fs::perms(0777));
    fs::permissions(program, fs::perms(0755));
    // 0333 allows writing and searching but not reading for everyone, so the rename succeeds but
    // opening the folder to flush it fails.
    fs::permissions(folder.path(), fs::perms(0333));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // Only the superuser drops privileges; for an ordinary user the folder's missing read bit
        // already applies.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(3);
        ::_exit(replace_telling());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Restored before the assertions, so the folder can be cleaned up even when one fails.
    fs::permissions(folder.path(), fs::perms(0700));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become nobody";
    ASSERT_NE(WEXITSTATUS(status), 4) << "cannot redirect the error output";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the install was reported as failed";
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(status_of(program).st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });
    auto told = read_file(log);
    EXPECT_NE(told.find("could not be flushed"), std::string::npos) << told;
    // The message must name the folder that could not be flushed.
    EXPECT_NE(told.find(folder.path().string()), std::string::npos) << told;
}

// A staged file is named after the destination with a six-character suffix, created with mode
// 0600, and removed when the StagedFile is dropped unless it was put in place.
TEST(StagedFile, IsPrivateLockedAndGoneWhenDroppedUnlessPutInPlace)
{
    moldura::test::TemporaryFolder folder;
    auto destination = folder.path() / "sorvi";
    write_file(destination, "the old program");
    {
        auto staged = moldura::updater::StagedFile::create_beside(destination);
        ASSERT_TRUE(staged);
        auto name = (*staged)->path().filename().string();
        EXPECT_TRUE(name.starts_with(".sorvi.update-")) << name;
        EXPECT_EQ(name.size(), std::string(".sorvi.update-XXXXXX").size());
        EXPECT_EQ(status_of((*staged)->path()).st_mode & 07777, 0600u);
        ASSERT_TRUE((*staged)->append("half of a new "));
        // Held: a start of the program meanwhile leaves it.
        EXPECT_EQ(moldura::updater::remove_leftover_staged_files(destination), 0u);
        EXPECT_EQ(read_file((*staged)->path()), "half of a new ");
    }
    // Dropping the unfinished staged file removed it.
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });

    auto staged = moldura::updater::StagedFile::create_beside(destination);
    ASSERT_TRUE(staged);
    ASSERT_TRUE((*staged)->append("the new program"));
    // Renames the staged file over destination with the given mode.
    ASSERT_TRUE((*staged)->put_in_place(destination, 0700));
    EXPECT_EQ(read_file(destination), "the new program");
    EXPECT_EQ(status_of(destination).st_mode & 07777, 0700u);
    // Once in place it is the program's, and no second install of it happens.
    EXPECT_FALSE((*staged)->put_in_place(destination, 0700));
    EXPECT_FALSE((*staged)->append("more"));
    // Resetting after put_in_place removes nothing, so destination keeps the new content.
    staged->reset();
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "sorvi" });
    EXPECT_EQ(read_file(destination), "the new program");
}

TEST(RunningProgram, IsThisTestsOwnFile)
{
    // The test binary itself must be found, as an absolute path to a regular file.
    auto path = moldura::updater::running_program_file();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "moldura_updater_tests");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

} // namespace
