// Not a test: the C++ half of bench/url_vs_node.py. Parses every line of an address file (a relative
// reference against the base after its tab, parsed from its text each time, as the JavaScript side does), or
// every input of the Web Platform Tests table when the file is that table (".json"), a given number of times
// and prints the time taken, the addresses that parsed and the length of their hrefs, so that both halves
// can be seen to have done the same work.

#include "url_table.hpp"

#include <moldura/url.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Line {
    std::string input;
    std::optional<std::string> base;
};

std::vector<Line> read_table(const char* file)
{
    std::vector<Line> lines;
    auto table = moldura::url_test::load_url_table(file);
    if (!table)
        return lines;
    for (auto& entry : *table)
        lines.push_back({ std::move(entry.input), std::move(entry.base) });
    return lines;
}

std::vector<Line> read_lines(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<Line> lines;
    std::string text;
    while (std::getline(in, text)) {
        auto tab = text.find('\t');
        if (tab == std::string::npos)
            lines.push_back({ text, std::nullopt });
        else
            lines.push_back({ text.substr(0, tab), text.substr(tab + 1) });
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS_FILE REPETITIONS\n", argv[0]);
        return 2;
    }
    auto lines = std::string_view(argv[1]).ends_with(".json") ? read_table(argv[1]) : read_lines(argv[1]);
    long repetitions = std::strtol(argv[2], nullptr, 10);
    if (lines.empty() || repetitions < 1) {
        std::fprintf(stderr, "no addresses in %s, or no repetitions\n", argv[1]);
        return 2;
    }
    std::size_t parsed = 0;
    std::size_t href_bytes = 0;
    auto parse_all = [&] {
        for (const auto& line : lines) {
            std::optional<moldura::Url> url;
            if (!line.base) {
                url = moldura::Url::parse(line.input);
            } else if (auto base = moldura::Url::parse(*line.base)) {
                url = moldura::Url::parse(line.input, &*base);
            }
            if (url) {
                ++parsed;
                href_bytes += url->href().size();
            }
        }
    };
    // One pass untimed, as the JavaScript side warms up its compiler.
    parse_all();
    parsed = 0;
    href_bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (long r = 0; r < repetitions; ++r)
        parse_all();
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    std::printf("{\"ns\": %lld, \"addresses\": %zu, \"parsed\": %zu, \"href_bytes\": %zu}\n",
        static_cast<long long>(ns), lines.size() * static_cast<std::size_t>(repetitions), parsed, href_bytes);
    return 0;
}
