// sorvi-policy: the workspace's decisions for addresses read from standard input, one word a line, with the
// service origin this program was built with. It opens no browser and no window.

#include "workspace/policy.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

// Printed to standard output for a lone --help and to standard error with status 2 for any other
// argument list, so it must stay in step with what decide_line and main actually do.
constexpr std::string_view USAGE = R"(Usage: sorvi-policy [--help] < lines

Reads lines "callback<TAB>address" from standard input and writes, for each line, one word on a line of its
own: what the workspace of this build decides for that address. The callback is one of:

  navigation   allow     the address loads in the workspace
               browser   refused there; the address goes to the system browser
               refuse    refused; the control window comes forward with a sentence
               private   an address of the private scheme sorvi-desktop: never loaded; a close answer or an
                         update request is acted on, anything else of the scheme is dropped
  new-window   allow     the web view opens it in a window of its own
               browser   no window; the address goes to the system browser
               deny      nothing opens
  download     allow     the download starts
               deny      the download is cancelled

The address is everything after the first tab, as the web view would report it. An address that does not parse
as a URL gives "invalid": the web view's callback is never asked, so the navigation is cancelled without a
sentence, the new window denied and the download not started.

A line without a tab or with another callback gives "malformed", with the reason on standard error, and the
reading goes on.

Exit status: 0 when every line was well formed, 1 when at least one was malformed, 2 for a wrong argument.
)";

// Merges the lambdas given to std::visit into one callable. No deduction guide is declared, so
// brace construction relies on C++20 aggregate deduction.
template <class... Ts> struct overloaded : Ts... {
    using Ts::operator()...;
};

std::string_view navigation_word(const sorvi_desktop::NavigationDecision& decision)
{
    namespace policy = sorvi_desktop::policy;
    // The three private-scheme outcomes all map to the one word "private". An alternative of the
    // decision variant that no lambda accepts makes this visit fail to compile.
    return std::visit(overloaded {
                          [](const policy::Allow&) { return "allow"; },
                          [](const policy::OpenInSystemBrowser&) { return "browser"; },
                          [](const policy::Refuse&) { return "refuse"; },
                          [](const policy::BringControlForward&) { return "private"; },
                          [](const policy::DeliverCloseAnswer&) { return "private"; },
                          [](const policy::Ignore&) { return "private"; },
                      },
        decision);
}

std::string_view new_window_word(const sorvi_desktop::NewWindowDecision& decision)
{
    namespace policy = sorvi_desktop::policy;
    return std::visit(overloaded {
                          [](const policy::Allow&) { return "allow"; },
                          [](const policy::OpenInSystemBrowser&) { return "browser"; },
                          [](const policy::Deny&) { return "deny"; },
                      },
        decision);
}

// Builds a Requested notice from the raw address text, not the parsed URL, and reports whether
// handle_download lets it start.
std::string_view download_word(std::string_view address)
{
    moldura::DownloadNotice notice;
    notice.kind = moldura::DownloadNotice::Kind::Requested;
    notice.url = std::string(address);
    return sorvi_desktop::handle_download(notice) ? "allow" : "deny";
}

// The word for one line, or nothing with the reason on standard error.
std::optional<std::string_view> decide_line(std::string_view line, std::size_t number)
{
    // Splits on the first tab only, so the address may itself hold tabs: "download\ta\tb" gives
    // callback "download" and address "a\tb".
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
        std::cerr << "sorvi-policy: line " << number << ": no tab between callback and address\n";
        return std::nullopt;
    }
    auto callback = line.substr(0, tab);
    auto address = line.substr(tab + 1);
    // The callback is checked before the address is parsed, so an unknown callback with an
    // unparsable address is reported as malformed, not invalid.
    if (callback != "navigation" && callback != "new-window" && callback != "download") {
        std::cerr << "sorvi-policy: line " << number << ": unknown callback \"" << callback << "\"\n";
        return std::nullopt;
    }
    auto url = moldura::Url::parse(address);
    // An unparsable address is a well-formed line: it yields a word and does not set the malformed
    // exit status.
    if (!url)
        return "invalid";
    if (callback == "navigation")
        return navigation_word(sorvi_desktop::decide_navigation(*url));
    if (callback == "new-window")
        return new_window_word(sorvi_desktop::decide_new_window(*url));
    return download_word(address);
}

} // namespace

int main(int argc, char** argv)
{
    // Help is honoured only as the single argument; "--help" together with anything else falls
    // through to the usage error.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << USAGE;
        return 0;
    }
    if (argc != 1) {
        std::cerr << USAGE;
        return 2;
    }

    bool malformed = false;
    std::string line;
    // Lines are numbered from 1 for the error messages. getline drops the newline but keeps a
    // trailing carriage return, which then ends up in the address.
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        auto word = decide_line(line, number);
        if (!word)
            malformed = true;
        // Every input line yields exactly one output line, so output line n always answers input
        // line n.
        std::cout << word.value_or("malformed") << '\n';
    }
    // Once set, malformed is never cleared, so a single bad line anywhere makes the exit status 1.
    return malformed ? 1 : 0;
}
