#pragma once

// The callbacks of the workspace web view. Each runs on the user-interface thread and never waits.

#include <moldura/app.hpp>
#include <moldura/url.hpp>
#include <moldura/webview.hpp>

#include <string>

namespace sorvi_desktop {

// A top-level navigation: true lets it go on. Addresses of the private scheme are never loaded; a close
// answer goes to the waiting challenge, an update request brings the control window forward.
bool handle_navigation(const moldura::App&, const moldura::Url&);

// A request of the page for a new window: only the service's documents open, in a window of the engine's own.
moldura::NewWindowAnswer handle_new_window(const moldura::App&, const moldura::Url&);

// Every permission the page asks for is denied without asking the user.
bool deny_permission_request(const std::string& kind);

// Every finished load shows the update notice again once an update has been announced.
void handle_page_load(const moldura::App&, moldura::PageLoad);

// The five callbacks as the workspace web view is built with them, each with its own copy of the handle where
// it needs one. An address the URL parser rejects is neither loaded nor opened.
moldura::WebViewCallbacks workspace_callbacks(const moldura::App&);

} // namespace sorvi_desktop
