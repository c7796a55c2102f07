#pragma once

// The run's private folder: the web process extension, written there out of the executable, and the socket of
// the navigation gate. Written afresh for every run, so that the extension a web process loads is always the
// one this executable was built with, also after the executable file has been replaced by an update.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace moldura::gtk {

// A new folder only the user may enter, with the extension in it, on a file system a web process may map it
// from; nothing when no such folder can be made.
std::optional<std::string> make_private_folder();
std::string gate_socket_path(const std::string& folder);
// Before the context's first web process: its web processes load the extension from the folder, which their
// sandbox shows them read-only, and reach the gate at its path.
void use_web_extension(WebKitWebContext*, const std::string& folder);
void remove_private_folder(const std::string& folder);

} // namespace moldura::gtk
