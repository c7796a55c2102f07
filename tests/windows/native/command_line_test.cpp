// Quoting an installer's arguments for a Windows command line, on every system. Under wine the same rule is
// checked against Windows' own parser.

#include "command_line.hpp"

#include <gtest/gtest.h>

namespace {

using moldura::updater::command_line;
using moldura::updater::quote_argument;

// The table covers each reason to quote: empty, space or tab, and embedded quotes. Backslashes are
// doubled only where a quote follows them, including the closing quote added around a blank, so
// "C:\Program Files\" gains one more backslash at its end while "trailing\" stays bare.
TEST(InstallerCommandLine, QuotesOnlyWhatTheParserWouldSplitOrStrip)
{
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        { "/P", "/P" },
        { "C:\\Sorvi\\setup.exe", "C:\\Sorvi\\setup.exe" },
        { "trailing\\", "trailing\\" },
        { "", "\"\"" },
        { "two words", "\"two words\"" },
        { "tab\there", "\"tab\there\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "\"", "\"\\\"\"" },
        { "C:\\Program Files\\", "\"C:\\Program Files\\\\\"" },
        { "a b\\\\", "\"a b\\\\\\\\\"" },
        { "a\\\"b", "\"a\\\\\\\"b\"" },
        { "a\\b c", "\"a\\b c\"" },
        { "Atualização ✓", "\"Atualização ✓\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_argument(c.argument), c.quoted) << c.argument;
}

// Each argument goes through the same quoting, so an empty argument becomes a pair of quotes and
// an empty list gives an empty line.
TEST(InstallerCommandLine, JoinsArgumentsWithOneBlank)
{
    EXPECT_EQ(command_line({}), "");
    EXPECT_EQ(command_line({ "/P", "/UPDATE" }), "/P /UPDATE");
    EXPECT_EQ(command_line({ "", "" }), "\"\" \"\"");
    EXPECT_EQ(command_line({ "/i", "C:\\a b\\x.msi", "/passive" }), "/i \"C:\\a b\\x.msi\" /passive");
}

} // namespace
