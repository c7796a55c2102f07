#pragma once

// What the web process extension and the backend's navigation gate say to each other over the gate's socket:
// one question a line, "<page id> <address>\n", and one answer a line, "1\n" to go ahead or "0\n" not to.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moldura::gtk {

inline constexpr char gate_allow = '1';
inline constexpr char gate_refuse = '0';

struct GateQuestion {
    std::uint64_t page = 0;
    std::string address;
};

// Empty when the address cannot travel on one line; the engine's addresses never hold a line break.
inline std::string gate_question(std::uint64_t page, std::string_view address)
{
    if (address.empty() || address.find_first_of("\r\n") != std::string_view::npos)
        return {};
    return std::to_string(page) + " " + std::string(address) + "\n";
}

// A line without its line break.
inline std::optional<GateQuestion> parse_gate_question(std::string_view line)
{
    auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == line.size())
        return std::nullopt;
    GateQuestion question;
    auto [end, error] = std::from_chars(line.data(), line.data() + space, question.page);
    if (error != std::errc() || end != line.data() + space)
        return std::nullopt;
    question.address = std::string(line.substr(space + 1));
    return question;
}

} // namespace moldura::gtk
