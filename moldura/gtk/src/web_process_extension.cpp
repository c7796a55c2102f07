#include "web_process_extension.hpp"

#include <moldura/gobject_handle.hpp>

#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>

namespace moldura::gtk {

// The extension library's bytes, generated at build time from the library built beside this backend.
extern const unsigned char web_extension_library[];
extern const std::size_t web_extension_library_size;

namespace {

constexpr const char* library_name = "moldura-web-extension.so";
constexpr const char* gate_name = "gate";

std::string path_in(const std::string& folder, const char* name)
{
    GFreed<char> path(g_build_filename(folder.c_str(), name, nullptr));
    return path.get();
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

std::optional<std::string> make_private_folder_in(const char* base)
{
    struct statvfs mounted { };
    g_mkdir_with_parents(base, 0700);
    if (statvfs(base, &mounted) != 0 || (mounted.f_flag & ST_NOEXEC))
        return std::nullopt;
    GFreed<char> folder(g_build_filename(base, "moldura-XXXXXX", nullptr));
    if (!g_mkdtemp_full(folder.get(), 0700))
        return std::nullopt;
    std::string made = folder.get();
    std::string library = path_in(made, library_name);
    GError* error = nullptr;
    if (!g_file_set_contents_full(library.c_str(), reinterpret_cast<const char*>(web_extension_library),
            gssize(web_extension_library_size), G_FILE_SET_CONTENTS_CONSISTENT, 0500, &error)) {
        g_warning("moldura: the web process extension cannot be written in %s: %s", base, error->message);
        g_error_free(error);
        remove_private_folder(made);
        return std::nullopt;
    }
    if (!can_map_executable(library)) {
        remove_private_folder(made);
        return std::nullopt;
    }
    return made;
}

} // namespace

std::optional<std::string> make_private_folder()
{
    // The runtime folder first; without one GLib names the cache folder, which may be mounted without
    // execution, as may the temporary folder.
    for (const char* base : { g_get_user_runtime_dir(), g_get_user_cache_dir(), g_get_tmp_dir() }) {
        if (auto folder = make_private_folder_in(base))
            return folder;
    }
    return std::nullopt;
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
    // Everything in it is the backend's own: the extension, the socket, the engine's compiled rules.
    if (GDir* entries = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(entries)) {
            std::string path = path_in(folder, name);
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)
                && !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK))
                remove_private_folder(path);
            else
                g_unlink(path.c_str());
        }
        g_dir_close(entries);
    }
    g_rmdir(folder.c_str());
}

} // namespace moldura::gtk
