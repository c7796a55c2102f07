#pragma once

// What the web process extension and the backend's navigation gate say to each other over the gate's socket,
// one message a line:
//   "hello <page id>\n"                  a page of the web process has the extension; no answer
//   "<number> <page id> <address>\n"     a question, numbered by the web process
//   "<number> 1\n" or "<number> 0\n"     its answer, to go ahead or not to
// The answer repeats the question's number, so that an answer that comes too late is never taken for the
// answer to a later question.

#include <glib.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {

inline constexpr char gate_allow = '1';
inline constexpr char gate_refuse = '0';
inline constexpr std::string_view gate_hello = "hello ";
// The longest address a question carries, the common limit of browsers; a longer one is refused where it is
// met, unread, and a line longer than a question with it ends the connection that sent it.
inline constexpr std::size_t gate_max_address = 2 * 1024 * 1024;
inline constexpr std::size_t gate_max_line = gate_max_address + 64;

// The pages the engine makes of itself, without a request (a data: address has one): the extension asks
// about the main frame's load of one as it starts, where it asks about the rest as their request is sent.
inline bool made_without_request(std::string_view address)
{
    constexpr std::string_view scheme = "about:";
    return address.size() >= scheme.size()
        && g_ascii_strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
}

struct GateQuestion {
    std::uint64_t number = 0;
    std::uint64_t page = 0;
    std::string address;
};

struct GateAnswer {
    std::uint64_t number = 0;
    bool allowed = false;
};

namespace gate_detail {

// A decimal number that takes the whole text.
inline std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace gate_detail

inline std::string gate_hello_line(std::uint64_t page)
{
    return std::string(gate_hello) + std::to_string(page) + "\n";
}

// A line without its line break; the page id of a hello.
inline std::optional<std::uint64_t> parse_gate_hello(std::string_view line)
{
    if (!line.starts_with(gate_hello))
        return std::nullopt;
    return gate_detail::parse_number(line.substr(gate_hello.size()));
}

// Empty when the address cannot travel on one line (the engine's addresses never hold a line break) or is
// longer than a question may carry.
inline std::string gate_question(std::uint64_t number, std::uint64_t page, std::string_view address)
{
    if (address.empty() || address.size() > gate_max_address
        || address.find_first_of("\r\n") != std::string_view::npos)
        return {};
    return std::to_string(number) + " " + std::to_string(page) + " " + std::string(address) + "\n";
}

// A line without its line break.
inline std::optional<GateQuestion> parse_gate_question(std::string_view line)
{
    auto first = line.find(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second + 1 == line.size())
        return std::nullopt;
    auto number = gate_detail::parse_number(line.substr(0, first));
    auto page = gate_detail::parse_number(line.substr(first + 1, second - first - 1));
    if (!number || !page)
        return std::nullopt;
    return GateQuestion { *number, *page, std::string(line.substr(second + 1)) };
}

inline std::string gate_answer(std::uint64_t number, bool allowed)
{
    return std::to_string(number) + " " + (allowed ? gate_allow : gate_refuse) + "\n";
}

// A line without its line break.
inline std::optional<GateAnswer> parse_gate_answer(std::string_view line)
{
    auto space = line.find(' ');
    if (space == std::string_view::npos || space + 2 != line.size())
        return std::nullopt;
    char decision = line[space + 1];
    if (decision != gate_allow && decision != gate_refuse)
        return std::nullopt;
    auto number = gate_detail::parse_number(line.substr(0, space));
    if (!number)
        return std::nullopt;
    return GateAnswer { *number, decision == gate_allow };
}

// What the asking side makes of the lines it reads while it waits for the answer to question `asked`.
enum class GateReading { Allowed, Refused, Stale, Broken };

// An answer to an earlier question, one whose wait has ended, is passed over; anything else that is not the
// answer awaited means the two sides no longer agree on what is being answered.
inline GateReading read_gate_answer(std::uint64_t asked, std::string_view line)
{
    auto answer = parse_gate_answer(line);
    if (!answer || answer->number > asked)
        return GateReading::Broken;
    if (answer->number < asked)
        return GateReading::Stale;
    return answer->allowed ? GateReading::Allowed : GateReading::Refused;
}

} // namespace moldura::gtk
