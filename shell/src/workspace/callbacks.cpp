#include "callbacks.hpp"

#include "core/helpers.hpp"
#include "core/page_script.hpp"
#include "core/state.hpp"
#include "notices.hpp"
#include "policy.hpp"

#include <moldura/opener.hpp>
#include <moldura/url.hpp>

#include <string>
#include <variant>

namespace sorvi_desktop {

namespace {

template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};

// A link the workspace does not load goes to the system browser without waiting for it; where it cannot be
// handed over, the control window says so.
void hand_link_to_system_browser(const moldura::App& app, const policy::OpenInSystemBrowser& link)
{
    if (moldura::open_in_browser_detached(link.address))
        return;
    bring_control_forward(app);
    notify_control_window(app, link.failure_sentence);
}

// The first accepted answer empties the slot; a nonce that is not the stored one leaves the challenge
// waiting. A waiting side that has given up makes the send fail, which changes nothing.
void take_close_answer(State& state, const policy::DeliverCloseAnswer& answer)
{
    auto challenge = state.close_challenge.take_if(
        [&](const CloseChallenge& stored) { return stored.nonce == answer.nonce; });
    if (challenge)
        challenge->answer_sender.send(answer.answer);
}

// A top-level navigation: true lets it go on. Addresses of the private scheme are never loaded; a close
// answer goes to the waiting challenge, an update request brings the control window forward.
bool handle_navigation(const moldura::App& app, const moldura::Url& url)
{
    return std::visit(Overloaded {
                          [](const policy::Allow&) { return true; },
                          [&](const policy::OpenInSystemBrowser& link) {
                              hand_link_to_system_browser(app, link);
                              return false;
                          },
                          [&](const policy::Refuse& refusal) {
                              bring_control_forward(app);
                              notify_control_window(app, refusal.sentence);
                              return false;
                          },
                          [&](const policy::BringControlForward&) {
                              bring_control_forward(app);
                              return false;
                          },
                          [&](const policy::DeliverCloseAnswer& answer) {
                              take_close_answer(app.state<State>(), answer);
                              return false;
                          },
                          [](const policy::Ignore&) { return false; },
                      },
        decide_navigation(url));
}

// A request of the page for a new window: only the service's documents open, in a window of the engine's own.
moldura::NewWindowAnswer handle_new_window(const moldura::App& app, const moldura::Url& url)
{
    return std::visit(Overloaded {
                          [](const policy::Allow&) { return moldura::NewWindowAnswer::Allow; },
                          [&](const policy::OpenInSystemBrowser& link) {
                              hand_link_to_system_browser(app, link);
                              return moldura::NewWindowAnswer::Deny;
                          },
                          [](const policy::Deny&) { return moldura::NewWindowAnswer::Deny; },
                      },
        decide_new_window(url));
}

// Every permission the page asks for is denied without asking the user.
bool deny_permission_request(const std::string&)
{
    return false;
}

} // namespace

void handle_page_load(const moldura::App& app, moldura::PageLoad kind)
{
    if (kind != moldura::PageLoad::Finished)
        return;
    if (!app.state<State>().update_announced.load())
        return;
    if (auto workspace = app.window(WORKSPACE_LABEL))
        workspace->eval(SHOW_UPDATE_SCRIPT());
}

moldura::WebViewCallbacks workspace_callbacks(const moldura::App& app)
{
    moldura::WebViewCallbacks callbacks;
    callbacks.navigation = [app](const std::string& address) {
        auto url = moldura::Url::parse(address);
        return url && handle_navigation(app, *url);
    };
    callbacks.new_window = [app](const std::string& address) {
        auto url = moldura::Url::parse(address);
        return url ? handle_new_window(app, *url) : moldura::NewWindowAnswer::Deny;
    };
    callbacks.download = [](const moldura::DownloadNotice& notice) { return handle_download(notice); };
    callbacks.page_load = [app](moldura::PageLoad kind, const std::string&) { handle_page_load(app, kind); };
    callbacks.permission_request = deny_permission_request;
    return callbacks;
}

} // namespace sorvi_desktop
