/*
 * Names the running platform and fills an update endpoint template with its values.
 * running_platform picks the target and processor names at compile time, and the build fails on an
 * unknown processor; Platform::key joins them. endpoint_url replaces four placeholders and accepts
 * the result only if it parses as an https Url.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <array>
#include <utility>

namespace moldura::updater {

std::string Platform::key() const
{
    // e.g. "linux-x86_64".
    return std::string(target) + '-' + std::string(arch);
}

Platform running_platform()
{
#if defined(_WIN32)
    constexpr std::string_view target = "windows";
#elif defined(__APPLE__)
    constexpr std::string_view target = "darwin";
#else
    constexpr std::string_view target = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    constexpr std::string_view arch = "i686";
#elif defined(__arm__)
    constexpr std::string_view arch = "armv7";
#else
#error "the updater does not know this processor's name"
#endif
    return { target, arch };
}

std::expected<Url, std::string> endpoint_url(std::string_view endpoint_template, const EndpointValues& values)
{
    // Kept in a local because the placeholder table holds only views of it.
    const auto version = values.current_version.to_string();
    const std::array<std::pair<std::string_view, std::string_view>, 4> placeholders { {
        { "{{target}}", values.platform.target },
        { "{{arch}}", values.platform.arch },
        { "{{current_version}}", version },
        { "{{bundle_type}}", values.bundle_type },
    } };

    // One pass from left to right, so that a value is never searched for placeholders itself.
    std::string text;
    // e.g. "{{target}}/{{arch}}" on 64-bit Linux gives "linux/x86_64"; an unknown "{{name}}" is
    // copied one character at a time, unchanged.
    for (std::size_t at = 0; at < endpoint_template.size();) {
        bool replaced = false;
        for (const auto& [name, value] : placeholders) {
            if (endpoint_template.substr(at).starts_with(name)) {
                text += value;
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += endpoint_template[at++];
    }

    auto url = Url::parse(text);
    // A template that does not parse and one with any scheme other than https give the same
    // message.
    if (!url || url->scheme() != "https")
        return std::unexpected(std::string(messages::endpoint_invalid));
    return std::move(*url);
}

} // namespace moldura::updater
