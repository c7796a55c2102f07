#pragma once

// The URL parsing table of the Web Platform Tests (urltestdata.json), read from its file at run time.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moldura::url_test {

struct UrlTableEntry {
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    // Every other field the entry gives (href, origin, protocol, ..., searchParams), by its name.
    std::map<std::string, std::string> expected;
};

// The entries in their order; the strings between them are comments and are left out. Nothing when the file
// cannot be read or is not such a table.
std::optional<std::vector<UrlTableEntry>> load_url_table(const std::string& path);

// JavaScript strings may hold lone surrogates, which the URL constructor turns into U+FFFD (it takes a
// USVString); JSON escapes of them are rewritten to "\uFFFD" so that a strict JSON reader takes the text.
std::string replace_lone_surrogate_escapes(std::string_view json);

} // namespace moldura::url_test
