#pragma once

// The test programs read the certificates, keys and authorities a run made for them.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace e2e {

inline std::optional<std::string> file_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace e2e
