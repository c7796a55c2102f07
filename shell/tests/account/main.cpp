#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Only the tests that stand in for the service name a proxy, and they name their own; loopback is always
    // reached directly.
    for (const char* name :
        { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" })
        unsetenv(name);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    // The test servers write to clients that may have hung up already.
    std::signal(SIGPIPE, SIG_IGN);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
