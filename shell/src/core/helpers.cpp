/*
 * Small helpers shared by the core: a random token from libsodium, bringing the control window
 * forward, and the devices page address joined from the service origin and its path.
 */
#include "helpers.hpp"

#include "service.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace sorvi_desktop {

std::string random_token()
{
    // libsodium seeds itself from the operating system's source; without one no token may be made at all.
    if (sodium_init() < 0) {
        std::fputs("random source unavailable\n", stderr);
        std::abort();
    }
    std::array<unsigned char, 32> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    // URL-safe base64 without padding turns 32 bytes into 43 characters. The encoded length also
    // counts the terminating null, which is where the string constructor stops.
    std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text;
    sodium_bin2base64(
        text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    return std::string(text.data());
}

void bring_control_forward(const moldura::App& app)
{
    auto control = app.window(CONTROL_LABEL);
    if (!control)
        return;
    control->show();
    control->unminimize();
    control->focus();
}

std::string devices_page_address()
{
    return std::string(SERVICE_ORIGIN) + std::string(DEVICES_PAGE_PATH);
}

} // namespace sorvi_desktop
