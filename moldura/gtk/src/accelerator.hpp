#pragma once

// Menu accelerators written as "CmdOrCtrl+Shift+Q", the portable form, read as GTK key and modifiers.

#include <gdk/gdk.h>

#include <optional>
#include <string_view>

namespace moldura::gtk {

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// Nothing for an empty text, an unknown key or modifier, or a text without exactly one key.
std::optional<Accelerator> parse_accelerator(std::string_view);

} // namespace moldura::gtk
