// Replacing the running program's file on a POSIX system. The new file is staged beside the old one, which
// stays in place until the rename; a rename within one folder is atomic, so a failure at any step leaves the
// old program as it was.

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    void release() { fd_ = -1; }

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

std::unexpected<std::string> install_failure()
{
    return std::unexpected(std::string(messages::install_failed));
}

constexpr std::string_view staged_suffix = ".update-";
constexpr std::size_t staged_random_size = 6; // mkostemp's XXXXXX

std::string staged_prefix(const std::filesystem::path& destination)
{
    return "." + destination.filename().string() + std::string(staged_suffix);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the file open as `fd`.
bool names_file(const std::filesystem::path& path, int fd)
{
    struct stat named { };
    struct stat open { };
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

} // namespace

std::expected<std::unique_ptr<StagedFile>, int> StagedFile::create_beside(
    const std::filesystem::path& destination)
{
    const auto pattern = (destination.parent_path() / (staged_prefix(destination) + "XXXXXX")).string();
    // A start of the program that removes leftovers may take the file between its creation and its lock;
    // the name then no longer names it, and another is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = pattern;
        FileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.valid())
            return std::unexpected(errno);
        int locked = 0;
        while ((locked = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) { }
        if (locked != 0) {
            int error = errno;
            ::unlink(name.c_str());
            return std::unexpected(error);
        }
        if (!names_file(name, file.get()))
            continue;
        int fd = file.get();
        file.release();
        return std::unique_ptr<StagedFile>(new StagedFile(std::move(name), fd));
    }
    return std::unexpected(EEXIST);
}

StagedFile::~StagedFile()
{
    remove();
}

void StagedFile::remove()
{
    if (fd_ < 0)
        return;
    if (!done_)
        ::unlink(path_.c_str());
    // Closing lets go of the lock, after the name is gone.
    ::close(fd_);
    fd_ = -1;
}

bool StagedFile::append(std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && !done_ && write_all(fd_, bytes);
}

std::expected<void, int> StagedFile::put_in_place(const std::filesystem::path& target, unsigned mode)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || done_)
        return std::unexpected(ENOENT);
    if (::fchmod(fd_, mode_t(mode)) != 0 || ::fsync(fd_) != 0
        || ::rename(path_.c_str(), target.c_str()) != 0) {
        int error = errno;
        remove();
        return std::unexpected(error);
    }
    done_ = true;
    int closed = ::close(fd_);
    fd_ = -1;
    (void)closed; // flushed already: a late failure to close cannot concern the data

    // The rename itself is durable only once the folder is. The new program is in place whatever happens
    // here, so a failure is told, not returned.
    auto folder = target.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fsync(directory.get()) != 0) {
        std::fprintf(stderr,
            "moldura updater: the new program is in place, but its folder %s could not be "
            "flushed to disk: %s\n",
            folder.c_str(), std::strerror(errno));
    }
    return {};
}

std::size_t remove_leftover_staged_files(const std::filesystem::path& destination)
{
    const auto prefix = staged_prefix(destination);
    std::error_code error;
    std::filesystem::directory_iterator entries(destination.parent_path(), error);
    if (error)
        return 0;
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix) || name.size() != prefix.size() + staged_random_size)
            continue;
        FileDescriptor file(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status { };
        if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // A running install holds its file's lock until the file is renamed or removed.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (names_file(entry.path(), file.get()) && ::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

std::expected<std::filesystem::path, std::string> running_program_file()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::unexpected(std::string(messages::program_not_replaceable));
    return path;
}

std::expected<std::filesystem::path, std::string> replaceable_program_file(
    const std::filesystem::path& program)
{
    // A link is followed, so that the file it names is replaced and the link stays.
    std::error_code error;
    auto target = std::filesystem::canonical(program, error);
    if (error)
        return std::unexpected(std::string(messages::program_not_replaceable));
    struct stat old_file { };
    if (::stat(target.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode))
        return std::unexpected(std::string(messages::program_not_replaceable));
    return target;
}

std::expected<void, std::string> replace_program_file(
    const std::filesystem::path& program, StagedFile& staged)
{
    auto target = replaceable_program_file(program);
    if (!target)
        return std::unexpected(target.error());
    struct stat old_file { };
    if (::stat(target->c_str(), &old_file) != 0)
        return std::unexpected(std::string(messages::program_not_replaceable));
    if (staged.path().parent_path() != target->parent_path())
        return install_failure();
    if (!staged.put_in_place(*target, old_file.st_mode & 07777))
        return install_failure();
    return {};
}

std::expected<void, std::string> replace_program_file(
    const std::filesystem::path& program, std::string_view package)
{
    auto target = replaceable_program_file(program);
    if (!target)
        return std::unexpected(target.error());
    auto staged = StagedFile::create_beside(*target);
    if (!staged)
        return install_failure();
    if (!(*staged)->append(package))
        return install_failure();
    return replace_program_file(*target, **staged);
}

} // namespace moldura::updater
