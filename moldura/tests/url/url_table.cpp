#include "url_table.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace moldura::url_test {

namespace {

bool is_high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code unit of the escape "\uXXXX" that starts at the given place, if one does.
std::optional<unsigned> escaped_code_unit(std::string_view json, std::size_t at)
{
    // Needs all six characters: the backslash, "u" and four hex digits, which may be in either
    // case.
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char c = json[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'       ? c - 'a' + 10
            : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                         : -1;
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

std::optional<UrlTableEntry> read_entry(const nlohmann::json& object)
{
    if (!object.is_object() || !object.contains("input") || !object["input"].is_string())
        return std::nullopt;
    UrlTableEntry entry;
    entry.input = object["input"].get<std::string>();
    if (object.contains("base") && object["base"].is_string())
        entry.base = object["base"].get<std::string>();
    entry.failure = object.value("failure", false);
    // Every other string member is kept by name as an expected component. "failure" is a boolean,
    // so it is not among them.
    for (const auto& [name, value] : object.items()) {
        if (name != "input" && name != "base" && value.is_string())
            entry.expected[name] = value.get<std::string>();
    }
    return entry;
}

} // namespace

std::string replace_lone_surrogate_escapes(std::string_view json)
{
    std::string repaired;
    repaired.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            repaired += json[i++];
            continue;
        }
        auto unit = escaped_code_unit(json, i);
        // Copying the backslash with the character after it means that in an escaped backslash
        // followed by "uD800", the "u" is never read as the start of an escape.
        if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            // Any other escape, "\\" among them, is kept as it is.
            repaired.append(json.substr(i, 2));
            i += 2;
            continue;
        }
        auto next = escaped_code_unit(json, i + 6);
        // A high surrogate followed by a low one is a valid pair, and both 6-character escapes are
        // kept together.
        if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
            repaired.append(json.substr(i, 12));
            i += 12;
            continue;
        }
        repaired += "\\uFFFD";
        i += 6;
    }
    return repaired;
}

std::optional<std::vector<UrlTableEntry>> load_url_table(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // With no callback and exceptions off, a syntax error gives a discarded value rather than a
    // throw.
    auto json = nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::nullopt;
    std::vector<UrlTableEntry> entries;
    for (const auto& item : json) {
        if (item.is_string())
            continue;
        auto entry = read_entry(item);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace moldura::url_test
