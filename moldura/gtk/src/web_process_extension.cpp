#include "web_process_extension.hpp"

#include <moldura/gobject_handle.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

namespace moldura::gtk {

// The extension library's bytes, generated at build time from the library built beside this backend.
extern const unsigned char web_extension_library[];
extern const std::size_t web_extension_library_size;

namespace {

constexpr const char* library_name = "moldura-web-extension.so";
constexpr const char* gate_name = "gate";
constexpr std::string_view folder_prefix = "moldura-";
// Made only once the run holds the folder's lock: a folder without it is still being made, or was made by
// a program that takes no lock, and is left alone.
constexpr const char* held_name = "held";

std::string path_in(const std::string& folder, const char* name)
{
    GFreed<char> path(g_build_filename(folder.c_str(), name, nullptr));
    return path.get();
}

// The names in the folder, "." and ".." left out; the descriptor stays open.
std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            close(listed);
        return names;
    }
    while (const dirent* entry = readdir(entries)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(entries);
    return names;
}

// Removes everything in the folder the descriptor holds, all of it the backend's own: the extension, the
// socket, the engine's compiled rules. A link is removed as itself, never followed: a
// folder is entered only through a descriptor opened without following one.
void empty_folder(int folder)
{
    for (const auto& name : names_in(folder)) {
        if (unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;
        empty_folder(inner);
        close(inner);
        unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// Empties the folder the descriptor holds, then removes its name from base while that name still stands
// for the same folder: a name replaced since it was opened (by a link, another folder) is left alone.
void remove_held_folder(int base, const char* name, int folder)
{
    empty_folder(folder);
    struct stat held { };
    struct stat named { };
    if (fstat(folder, &held) != 0 || fstatat(base, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(base, name, AT_REMOVEDIR);
}

// Removes the folder at the path, the one the descriptor holds, as remove_held_folder does.
void remove_folder_at(const std::string& path, int folder)
{
    GFreed<char> parent(g_path_get_dirname(path.c_str()));
    GFreed<char> name(g_path_get_basename(path.c_str()));
    int base = open(parent.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
        return;
    remove_held_folder(base, name.get(), folder);
    close(base);
}

} // namespace

namespace {

// Whether a web process could map the extension's code: not on a file system mounted without execution, nor
// where anything else keeps a file from being mapped executable.
bool can_map_executable(const std::string& library)
{
    int descriptor = open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    void* mapped
        = mmap(nullptr, web_extension_library_size, PROT_READ | PROT_EXEC, MAP_PRIVATE, descriptor, 0);
    close(descriptor);
    if (mapped == MAP_FAILED)
        return false;
    munmap(mapped, web_extension_library_size);
    return true;
}

// Takes the lock of the folder just made and leaves the mark that says so; -1 when it cannot.
int hold_folder(const std::string& folder)
{
    // Close on exec: no process this one starts may keep the lock after it has ended.
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return -1;
    }
    int mark = openat(descriptor, held_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (mark < 0) {
        close(descriptor);
        return -1;
    }
    close(mark);
    return descriptor;
}

std::optional<PrivateFolder> make_private_folder_in(const char* base)
{
    struct statvfs mounted { };
    g_mkdir_with_parents(base, 0700);
    if (statvfs(base, &mounted) != 0 || (mounted.f_flag & ST_NOEXEC))
        return std::nullopt;
    GFreed<char> folder(g_build_filename(base, (std::string(folder_prefix) + "XXXXXX").c_str(), nullptr));
    if (!g_mkdtemp_full(folder.get(), 0700))
        return std::nullopt;
    PrivateFolder made { folder.get(), hold_folder(folder.get()) };
    if (made.lock < 0) {
        remove_private_folder(made.path);
        return std::nullopt;
    }
    std::string library = path_in(made.path, library_name);
    GError* error = nullptr;
    if (!g_file_set_contents_full(library.c_str(), reinterpret_cast<const char*>(web_extension_library),
            gssize(web_extension_library_size), G_FILE_SET_CONTENTS_CONSISTENT, 0500, &error)) {
        g_warning("moldura: the web process extension cannot be written in %s: %s", base, error->message);
        g_error_free(error);
        release_private_folder(made);
        return std::nullopt;
    }
    if (!can_map_executable(library)) {
        release_private_folder(made);
        return std::nullopt;
    }
    return made;
}

} // namespace

std::optional<PrivateFolder> make_private_folder()
{
    // The runtime folder first; without one GLib names the cache folder, which may be mounted without
    // execution, as may the temporary folder.
    const char* bases[] = { g_get_user_runtime_dir(), g_get_user_cache_dir(), g_get_tmp_dir() };
    for (const char* base : bases)
        remove_abandoned_private_folders(base);
    for (const char* base : bases) {
        if (auto folder = make_private_folder_in(base))
            return folder;
    }
    return std::nullopt;
}

void remove_abandoned_private_folders(const char* base)
{
    int listed = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    for (const auto& name : names_in(listed)) {
        if (!name.starts_with(folder_prefix))
            continue;
        int descriptor = openat(listed, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct stat about { };
        bool held_once = fstat(descriptor, &about) == 0 && about.st_uid == geteuid()
            && faccessat(descriptor, held_name, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        // The lock is free only when the run that took it has ended.
        if (held_once && flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            remove_held_folder(listed, name.c_str(), descriptor);
        close(descriptor);
    }
    close(listed);
}

std::string gate_socket_path(const std::string& folder)
{
    return path_in(folder, gate_name);
}

void use_web_extension(WebKitWebContext* context, const std::string& folder)
{
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(gate_socket_path(folder).c_str()));
}

void remove_private_folder(const std::string& folder)
{
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    remove_folder_at(folder, descriptor);
    close(descriptor);
}

void release_private_folder(PrivateFolder& folder)
{
    if (!folder.path.empty() && folder.lock >= 0)
        remove_folder_at(folder.path, folder.lock);
    else if (!folder.path.empty())
        remove_private_folder(folder.path);
    folder.path.clear();
    if (folder.lock >= 0)
        close(folder.lock);
    folder.lock = -1;
}

} // namespace moldura::gtk
