#include "policy.hpp"

#include "messages.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace sorvi_desktop {
namespace {

constexpr std::array<std::string_view, 3> CLOSE_ANSWERS = { "allow", "busy", "cancel" };

// After any number of leading "/", exactly a nonce and an answer word. Empty segments count, so a "/" at the
// end or two in a row make it something else.
std::optional<policy::DeliverCloseAnswer> read_close_answer(std::string_view path)
{
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    std::vector<std::string_view> segments;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
        segments.push_back(path.substr(0, slash));
        path.remove_prefix(slash + 1);
    }
    segments.push_back(path);
    if (segments.size() != 2)
        return std::nullopt;
    if (std::ranges::find(CLOSE_ANSWERS, segments[1]) == CLOSE_ANSWERS.end())
        return std::nullopt;
    return policy::DeliverCloseAnswer { std::string(segments[0]), std::string(segments[1]) };
}

NavigationDecision decide_private_address(const moldura::Url& url)
{
    if (!url.host())
        return policy::Ignore {};
    if (*url.host() == "updates")
        return policy::BringControlForward {};
    if (*url.host() == "close") {
        if (auto answer = read_close_answer(url.path()))
            return *answer;
    }
    return policy::Ignore {};
}

} // namespace

NavigationDecision decide_navigation(const moldura::Url& url, std::string_view service_origin)
{
    if (url.scheme() == PRIVATE_SCHEME)
        return decide_private_address(url);
    if (is_local_blank_page(url))
        return policy::Allow {};
    if (is_document_url(url, service_origin))
        return policy::Allow {};
    if (is_workspace_page(url, service_origin))
        return policy::Allow {};
    // The service's own pages that are not let through (its entry pages among them) never go to the browser
    // from here: a redirect to a sign-in page means the session has ended, and the user is told so.
    if (!is_same_origin_as_service(url, service_origin) && opens_in_system_browser(url, service_origin))
        return policy::OpenInSystemBrowser { url.href(), messages::browser_link_failed };
    return policy::Refuse { messages::open_external_links };
}

NewWindowDecision decide_new_window(const moldura::Url& url, std::string_view service_origin)
{
    if (is_document_url(url, service_origin))
        return policy::Allow {};
    if (opens_in_system_browser(url, service_origin))
        return policy::OpenInSystemBrowser { url.href(), messages::browser_link_failed };
    return policy::Deny {};
}

bool handle_download(const moldura::DownloadNotice& notice, std::string_view service_origin)
{
    if (notice.kind == moldura::DownloadNotice::Kind::Finished)
        return true;
    auto url = moldura::Url::parse(notice.url);
    return url && is_same_origin_as_service(*url, service_origin);
}

} // namespace sorvi_desktop
