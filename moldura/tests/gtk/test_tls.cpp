#include "test_tls.hpp"

namespace moldura::testing {

const https::test_support::Identity& loopback_identity()
{
    static const https::test_support::TestAuthority authority("Moldura Test Authority");
    static const https::test_support::Identity identity
        = authority.issue({ .ip_addresses = { "127.0.0.1" }, .dns_names = { "localhost" } });
    return identity;
}

} // namespace moldura::testing
