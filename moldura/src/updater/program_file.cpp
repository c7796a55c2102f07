// Replacing the running program's file on a POSIX system. The old file stays in place until the rename, and a
// rename within one folder is atomic, so a failure at any step leaves the old program as it was.

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace moldura::updater {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closing can report a write that failed late.
    bool close()
    {
        if (fd_ < 0)
            return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The new program, complete on disk under a temporary name beside the old one, with the old one's mode.
bool write_new_file(int fd, std::string_view package, mode_t mode)
{
    return write_all(fd, package) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

std::unexpected<std::string> install_failure()
{
    return std::unexpected(std::string(messages::install_failed));
}

} // namespace

std::expected<std::filesystem::path, std::string> running_program_file()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::unexpected(std::string(messages::program_not_replaceable));
    return path;
}

std::expected<void, std::string> replace_program_file(
    const std::filesystem::path& program, std::string_view package)
{
    // A link is followed, so that the file it names is replaced and the link stays.
    std::error_code error;
    auto target = std::filesystem::canonical(program, error);
    if (error)
        return std::unexpected(std::string(messages::program_not_replaceable));
    struct stat old_file { };
    if (::stat(target.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode))
        return std::unexpected(std::string(messages::program_not_replaceable));

    auto folder = target.parent_path();
    std::string temporary = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        return install_failure();

    if (!write_new_file(file.get(), package, old_file.st_mode & 07777) || !file.close()
        || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return install_failure();
    }

    // The rename itself is durable only once the folder is.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fsync(directory.get()) != 0)
        return install_failure();
    return {};
}

} // namespace moldura::updater
