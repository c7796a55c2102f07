/*
 * Table test for parse_accelerator: each text either fails or yields a GDK key value and a
 * modifier mask. The valid rows show lowercase modifier names, CmdOrCtrl and CommandOrControl read
 * as Control, Alt as MOD1, "Plus" and a trailing "+" as the plus key, and Enter as Return. The
 * invalid rows have no key, an extra key, an unknown modifier or an unknown key name.
 */
#include "accelerator.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace moldura::gtk {
namespace {

struct AcceleratorCase {
    std::string_view text;
    bool valid;
    guint key;
    int modifiers;
};

TEST(Accelerator, ReadsThePortableForm)
{
    const AcceleratorCase cases[] = {
        { "CmdOrCtrl+Q", true, GDK_KEY_q, GDK_CONTROL_MASK },
        { "CommandOrControl+Shift+N", true, GDK_KEY_n, GDK_CONTROL_MASK | GDK_SHIFT_MASK },
        { "ctrl+alt+Delete", true, GDK_KEY_Delete, GDK_CONTROL_MASK | GDK_MOD1_MASK },
        { "Super+F12", true, GDK_KEY_F12, GDK_SUPER_MASK },
        { "CmdOrCtrl++", true, GDK_KEY_plus, GDK_CONTROL_MASK },
        { "CmdOrCtrl+Plus", true, GDK_KEY_plus, GDK_CONTROL_MASK },
        { "Alt+Enter", true, GDK_KEY_Return, GDK_MOD1_MASK },
        { "F5", true, GDK_KEY_F5, 0 },
        { "Ctrl+1", true, GDK_KEY_1, GDK_CONTROL_MASK },
        { "", false, 0, 0 },
        { "CmdOrCtrl", false, 0, 0 },
        { "CmdOrCtrl+", false, 0, 0 },
        { "Q+", false, 0, 0 },
        { "CmdOrCtrl+Q+W", false, 0, 0 },
        { "Hyper+Q", false, 0, 0 },
        { "Ctrl+NoSuchKey", false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto accelerator = parse_accelerator(c.text);
        ASSERT_EQ(accelerator.has_value(), c.valid);
        if (!accelerator)
            continue;
        EXPECT_EQ(accelerator->key, c.key);
        // The mask is converted to int because the expected column is a plain int.
        EXPECT_EQ(int(accelerator->modifiers), c.modifiers);
    }
}

} // namespace
} // namespace moldura::gtk
