#pragma once

// The callbacks of the workspace web view. Each runs on the user-interface thread and never waits.

#include <moldura/app.hpp>
#include <moldura/webview.hpp>

namespace sorvi_desktop {

// Every finished load shows the update notice again once an update has been announced.
void handle_page_load(const moldura::App&, moldura::PageLoad);

// The five callbacks as the workspace web view is built with them, each with its own copy of the handle where
// it needs one. An address the URL parser rejects is neither loaded nor opened.
moldura::WebViewCallbacks workspace_callbacks(const moldura::App&);

} // namespace sorvi_desktop
