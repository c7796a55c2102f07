/*
 * Reads a portable accelerator text such as "CmdOrCtrl+Shift+Q" into a GDK keyval and a modifier
 * mask. parse_accelerator cuts the text at its '+' signs and ORs into the mask each word
 * modifier_named knows. It takes the one remaining word as the key through key_named. Both lookups
 * compare words without regard to ASCII case through same_word. A word after the key, a '+' at the
 * end, or no key at all makes the whole text unreadable.
 */
#include "accelerator.hpp"

#include <array>
#include <string>
#include <utility>

namespace moldura::gtk {

namespace {

bool same_word(std::string_view a, std::string_view b)
{
    // The sizes must match first, because the compare looks only at a.size() bytes: without that
    // check "Alt" would match "Alternate".
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<GdkModifierType> modifier_named(std::string_view word)
{
    // On Linux the portable "command" key is Control; Super is asked for by name.
    static constexpr std::array<std::pair<std::string_view, GdkModifierType>, 10> modifiers { {
        { "CmdOrCtrl", GDK_CONTROL_MASK },
        { "CommandOrControl", GDK_CONTROL_MASK },
        { "Cmd", GDK_CONTROL_MASK },
        { "Command", GDK_CONTROL_MASK },
        { "Ctrl", GDK_CONTROL_MASK },
        { "Control", GDK_CONTROL_MASK },
        { "Shift", GDK_SHIFT_MASK },
        { "Alt", GDK_MOD1_MASK },
        { "Option", GDK_MOD1_MASK },
        { "Super", GDK_SUPER_MASK },
    } };
    for (const auto& [name, mask] : modifiers) {
        if (same_word(word, name))
            return mask;
    }
    return std::nullopt;
}

guint key_named(std::string_view word)
{
    // A single printable ASCII character goes through its lowercase code point, so "Q" and "q"
    // both give q's keyval. Control bytes and bytes above 0x7e give 0, which parse_accelerator
    // reads as no key.
    if (word.size() == 1) {
        auto c = static_cast<unsigned char>(word[0]);
        if (c < 0x20 || c > 0x7e)
            return 0;
        return gdk_unicode_to_keyval(g_ascii_tolower(static_cast<char>(c)));
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> names { {
        { "Plus", "plus" },
        { "Minus", "minus" },
        { "Space", "space" },
        { "Enter", "Return" },
        { "Return", "Return" },
        { "Tab", "Tab" },
        { "Esc", "Escape" },
        { "Escape", "Escape" },
        { "Backspace", "BackSpace" },
        { "Delete", "Delete" },
        { "Insert", "Insert" },
        { "Up", "Up" },
        { "Down", "Down" },
        { "PageUp", "Page_Up" },
        { "PageDown", "Page_Down" },
        { "Home", "Home" },
    } };
    for (const auto& [name, gdk_name] : names) {
        if (same_word(word, name))
            return gdk_keyval_from_name(std::string(gdk_name).c_str());
    }
    // Left, Right, End and F1…F24 are spelt as GDK spells them.
    guint key = gdk_keyval_from_name(std::string(word).c_str());
    // GDK answers VoidSymbol for a name it does not know; 0 makes parse_accelerator refuse the
    // whole text.
    return key == GDK_KEY_VoidSymbol ? 0 : key;
}

} // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text)
{
    Accelerator accelerator;
    bool has_key = false;
    while (!text.empty()) {
        // The search starts at index 1 so that '+' can itself be the key: "Ctrl++" splits into
        // "Ctrl", then "+", and the second search finds no further '+'.
        auto plus = text.find('+', 1);
        auto word = text.substr(0, plus);
        // A text that ends in a separating '+', such as "Ctrl+", has no key after it.
        if (plus != std::string_view::npos && plus + 1 == text.size())
            return std::nullopt;
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
        // The key must come last: in "Q+Ctrl" the word after Q is refused before it is even looked
        // up.
        if (has_key)
            return std::nullopt;
        if (auto modifier = modifier_named(word)) {
            accelerator.modifiers = GdkModifierType(accelerator.modifiers | *modifier);
            continue;
        }
        accelerator.key = key_named(word);
        if (!accelerator.key)
            return std::nullopt;
        has_key = true;
    }
    // Only modifiers ("Ctrl+Shift"), or an empty text that never entered the loop.
    if (!has_key)
        return std::nullopt;
    return accelerator;
}

} // namespace moldura::gtk
