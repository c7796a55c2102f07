#pragma once

// What the workspace makes of a navigation, a new-window request and a download, decided on the parsed
// address alone. The decisions carry everything their callbacks need to act on them (the address for the
// browser, the sentence for the control page, the close answer for the waiting challenge) and do nothing
// themselves, so the callbacks are a switch over them.

#include "addresses.hpp"
#include "core/service.hpp"

#include <moldura/url.hpp>
#include <moldura/webview.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace sorvi_desktop {

namespace policy {

// Let it load (a navigation) or let the web view open it in a window of its own (a new window).
struct Allow { };

// Not loaded here: hand the whole address, query and fragment included, to the system browser. When the
// browser cannot be started, the control window comes forward with the sentence.
struct OpenInSystemBrowser {
    std::string address;
    std::string_view failure_sentence;
};

// Not loaded; the control window comes forward with the sentence.
struct Refuse {
    std::string_view sentence;
};

// sorvi-desktop://updates: not loaded; only the control window comes forward.
struct BringControlForward { };

// sorvi-desktop://close/<nonce>/<answer>, well formed: not loaded. The answer goes to the stored challenge
// when the nonce is that challenge's, byte for byte; otherwise nothing happens.
struct DeliverCloseAnswer {
    std::string nonce;
    std::string answer; // "allow", "busy" or "cancel"
};

// Any other address of the private scheme: not loaded, and nothing else happens.
struct Ignore { };

// A new window that does not open, without a sign.
struct Deny { };

} // namespace policy

using NavigationDecision = std::variant<policy::Allow, policy::OpenInSystemBrowser, policy::Refuse,
    policy::BringControlForward, policy::DeliverCloseAnswer, policy::Ignore>;

using NewWindowDecision = std::variant<policy::Allow, policy::OpenInSystemBrowser, policy::Deny>;

// A top-level navigation of the workspace: only Allow lets it go on.
NavigationDecision decide_navigation(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

// A request of the workspace page for a new window: only Allow opens one.
NewWindowDecision decide_new_window(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

// The download callback itself: a requested download starts only from the service's origin (an address that
// does not parse never starts); a finished one is acknowledged and nothing more.
bool handle_download(const moldura::DownloadNotice&, std::string_view service_origin = SERVICE_ORIGIN);

} // namespace sorvi_desktop
