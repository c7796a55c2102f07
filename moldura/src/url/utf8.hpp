#pragma once

#include <string>
#include <string_view>

namespace moldura::url {

// UTF-8 decode of the Encoding Standard, written back as UTF-8: each maximal invalid subsequence becomes
// U+FFFD.
std::string with_replacement_characters(std::string_view bytes);

} // namespace moldura::url
