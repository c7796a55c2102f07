/*
 * Helpers that give the updater tests real minisign material. They provide a private temporary
 * folder, a spawner that runs a program without a shell, whole-file reads and writes, and wrappers
 * that make a key pair and sign a file in prehashed or legacy form. generate_key_pair and sign
 * record a nonzero exit status as a test failure but still return their paths, so the test carries
 * on and fails later where the file is read.
 */
#include "minisign_keys.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

// Declared so that posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace moldura::test {

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "moldura-updater-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Owner permissions are restored first, so a folder a test made unreadable or unwritable can
    // still be emptied; errors are ignored because a destructor must not throw.
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

int run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The spawn interface takes char* arguments; the strings outlive the call, so the pointers
    // stay valid.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null, while standard error stays the test's, so
    // messages from minisign still reach the log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program; it returns an
    // error number rather than setting errno.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    // -1 stands for a failed spawn, a failed wait or a child killed by a signal, which keeps it
    // apart from every exit status from 0 to 255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

KeyPair generate_key_pair(const std::filesystem::path& folder, std::string_view name)
{
    KeyPair pair { folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key") };
    EXPECT_EQ(run({ MOLDURA_MINISIGN, "-G", "-W", "-p", pair.public_key, "-s", pair.secret_key }), 0);
    return pair;
}

std::filesystem::path sign(
    const KeyPair& pair, const std::filesystem::path& file, Format format, std::string_view trusted_comment)
{
    auto signature = file;
    signature += format == Format::Legacy ? ".legacy.minisig" : ".minisig";
    // The trusted comment is passed explicitly, so tests can forge a different one and expect a
    // mismatch.
    std::vector<std::string> arguments { MOLDURA_MINISIGN, "-S", "-s", pair.secret_key, "-m", file, "-x",
        signature, "-t", std::string(trusted_comment) };
    // -l asks for the legacy form; without it the signature is prehashed.
    if (format == Format::Legacy)
        arguments.push_back("-l");
    EXPECT_EQ(run(arguments), 0);
    return signature;
}

} // namespace moldura::test
