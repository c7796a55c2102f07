#pragma once

// Hands an address to the system's default browser: GIO's default handler for it, or else xdg-open.

#include <string>

namespace moldura {

// Returns once the opener has finished handing the address over; true when it reports success.
bool open_in_browser_and_wait(const std::string& url);

// Starts the hand-over and returns at once, without waiting for the browser; true when it could be started.
bool open_in_browser_detached(const std::string& url);

} // namespace moldura
