#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moldura::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The host parser, appending the host's serialisation to output: a domain in ASCII, an IPv4 address in dotted
// decimal, an IPv6 address in brackets, or (is_opaque, for a URL that is not special) an opaque host,
// possibly empty. False, with output as it was, on failure.
bool append_host(std::string& output, std::string_view input, bool is_opaque);

bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
bool append_opaque_host(std::string& output, std::string_view input);

void append_ipv4(std::string& output, std::uint32_t address);
void append_ipv6(std::string& output, const Ipv6Address& address);

} // namespace moldura::url
