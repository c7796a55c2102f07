#pragma once

// The certificate authorities of the public web, compiled into the program from the build machine's CA bundle
// so that the HTTPS client trusts the same roots wherever it runs, whatever the system store holds.

#include <string_view>

namespace moldura::https {

// The roots as one PEM text; it lives as long as the program.
std::string_view public_web_roots();

} // namespace moldura::https
