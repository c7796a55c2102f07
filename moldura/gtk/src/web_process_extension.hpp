#pragma once

// The run's private folder: the web process extension, written there out of the executable, and the socket of
// the navigation gate. Written afresh for every run, so that the extension a web process loads is always the
// one this executable was built with, also after the executable file has been replaced by an update.
//
// The run holds a lock on its folder for as long as it lives, so the folders of runs that ended without their
// teardown (killed, crashed) are told from those of programs still running, whatever their age: the next
// start removes them.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace moldura::gtk {

struct PrivateFolder {
    std::string path;
    // The folder's own descriptor, which holds the lock; closing it lets the lock go.
    int lock = -1;
};

// A new folder only the user may enter, with the extension in it, on a file system a web process may map it
// from; nothing when no such folder can be made. Removes the folders that ended runs left first.
std::optional<PrivateFolder> make_private_folder();
// The folders of this kind under base that no running program holds.
void remove_abandoned_private_folders(const char* base);
std::string gate_socket_path(const std::string& folder);
// Before the context's first web process: its web processes load the extension from the folder, which their
// sandbox shows them read-only, and reach the gate at its path.
void use_web_extension(WebKitWebContext*, const std::string& folder);
// Removes the folder and everything in it, following no link: a path that names a link removes nothing.
void remove_private_folder(const std::string& folder);
// Removes the folder the lock holds, then lets the lock go.
void release_private_folder(PrivateFolder&);

} // namespace moldura::gtk
