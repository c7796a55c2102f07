// The main of the tests against the loopback servers.

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Every server of these tests is on loopback, reached directly; only a test that reaches one as its proxy
    // names a proxy, its own.
    for (const char* name :
        { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
        unsetenv(name);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
