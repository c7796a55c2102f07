#pragma once

// The benchmarks' addresses (bench/data/service_addresses.txt): one a line, a relative reference followed by
// a tab and its base, which is parsed here, once.

#include <moldura/url.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace moldura::url_bench {

struct Address {
    std::string text;
    std::optional<Url> base;

    const Url* base_or_null() const { return base ? &*base : nullptr; }
};

// The benchmarks' own file, named by the build as MOLDURA_URL_SERVICE_ADDRESSES, read once.
inline const std::vector<Address>& service_addresses()
{
    static const auto addresses = [] {
        std::vector<Address> read;
        std::ifstream in(MOLDURA_URL_SERVICE_ADDRESSES, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            auto tab = line.find('\t');
            if (tab == std::string::npos) {
                read.push_back({ line, std::nullopt });
                continue;
            }
            auto base = Url::parse(line.substr(tab + 1));
            if (base)
                read.push_back({ line.substr(0, tab), std::move(base) });
        }
        return read;
    }();
    return addresses;
}

inline constexpr const char* no_service_addresses
    = "no addresses (is bench/data/service_addresses.txt where it should be?)";

} // namespace moldura::url_bench
