/*
 * Tests endpoint_url, which fills a URL template from EndpointValues and returns either an https
 * URL or an error message, and tests running_platform. Every case runs under SCOPED_TRACE, so a
 * failure names its template.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

namespace {

using moldura::updater::endpoint_url;
using moldura::updater::EndpointValues;
using moldura::updater::Platform;

// value() makes an unparsable version string stop the test at once.
EndpointValues values(Platform platform, std::string_view version, std::string_view bundle_type = "")
{
    return { platform, moldura::SemanticVersion::parse(version).value(), bundle_type };
}

TEST(EndpointTemplate, FillsInThePlaceholders)
{
    const Platform linux_x86 { "linux", "x86_64" };
    const Platform windows_x86 { "windows", "x86_64" };
    struct Case {
        std::string_view endpoint_template;
        EndpointValues values;
        std::string_view expected;
    };
    // As these cases require: an empty bundle type leaves an empty path segment, unknown or
    // unclosed braces are percent-encoded rather than refused, and the scheme and host are
    // lower-cased with the default port 443 dropped.
    const Case cases[] = {
        { "https://releases.example.test/stable/{{target}}/{{arch}}/latest.json", values(linux_x86, "0.3.1"),
            "https://releases.example.test/stable/linux/x86_64/latest.json" },
        { "https://releases.example.test/stable/{{target}}/{{arch}}/latest.json",
            values(windows_x86, "0.3.1"), "https://releases.example.test/stable/windows/x86_64/latest.json" },
        { "https://r.example.test/{{target}}-{{arch}}?from={{current_version}}&kind={{bundle_type}}",
            values(linux_x86, "1.2.3-rc.1", "deb"),
            "https://r.example.test/linux-x86_64?from=1.2.3-rc.1&kind=deb" },
        { "https://r.example.test/{{target}}/{{target}}", values(linux_x86, "0.3.1"),
            "https://r.example.test/linux/linux" },
        { "https://r.example.test/{{bundle_type}}/latest.json", values(linux_x86, "0.3.1"),
            "https://r.example.test//latest.json" },
        { "https://r.example.test/{{unknown}}/{{arch", values(linux_x86, "0.3.1"),
            "https://r.example.test/%7B%7Bunknown%7D%7D/%7B%7Barch" },
        { "HTTPS://R.Example.Test:443/latest.json", values(linux_x86, "0.3.1"),
            "https://r.example.test/latest.json" },
        // A value is put in as it is, never read again as a placeholder.
        { "https://r.example.test/{{bundle_type}}", values(linux_x86, "0.3.1", "{{arch}}"),
            "https://r.example.test/%7B%7Barch%7D%7D" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint_template);
        auto url = endpoint_url(c.endpoint_template, c.values);
        // The ASSERT ends the test at the first case that fails.
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->href(), c.expected);
    }
}

TEST(EndpointTemplate, RefusesAnythingButAnHttpsUrl)
{
    // Each is either not an https URL, has no host or a malformed host, is empty, or has a
    // placeholder where the scheme goes; every one gives the same endpoint_invalid message.
    const std::string_view cases[] = {
        "http://releases.example.test/{{target}}/latest.json",
        "file:///srv/{{target}}/latest.json",
        "ftp://releases.example.test/latest.json",
        "releases.example.test/{{target}}/latest.json",
        "/stable/{{target}}/{{arch}}/latest.json",
        "https://",
        "https://exa mple.test/latest.json",
        "",
        "{{target}}://releases.example.test/latest.json",
    };
    for (auto endpoint_template : cases) {
        SCOPED_TRACE(endpoint_template);
        auto url = endpoint_url(endpoint_template, values({ "linux", "x86_64" }, "0.3.1"));
        ASSERT_FALSE(url) << url->href();
        EXPECT_EQ(url.error(), moldura::updater::messages::endpoint_invalid);
    }
}

TEST(RunningPlatform, IsThisBuildsSystemAndProcessor)
{
    auto platform = moldura::updater::running_platform();
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(platform.target, "linux");
    EXPECT_EQ(platform.arch, "x86_64");
#endif
    // Checked on every platform: key joins target and arch with a dash, as in "linux-x86_64".
    EXPECT_EQ(platform.key(), std::string(platform.target) + "-" + std::string(platform.arch));
}

} // namespace
