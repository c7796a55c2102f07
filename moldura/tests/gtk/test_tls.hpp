#pragma once

// The shared loopback HTTPS server (tests/support) as the engine's tests take it: one certificate for
// 127.0.0.1 and localhost from an authority made for the run, which the engine trusts for 127.0.0.1.

#include "test_server.hpp"

#include <moldura/backend.hpp>

#include <string>
#include <vector>

namespace moldura::testing {

using https::test_support::ReceivedRequest;
using https::test_support::Reply;
using https::test_support::respond;
using https::test_support::TestServer;

const https::test_support::Identity& loopback_identity();

// What a backend's settings trust for the loopback server: its certificate, for 127.0.0.1.
inline std::vector<TrustedCertificate> loopback_trust()
{
    return { { "127.0.0.1", loopback_identity().certificate_pem } };
}

// A page of that HTML, as a route's answer.
inline Reply html_page(const std::string& html)
{
    return respond(200, { { "Content-Type", "text/html" } }, html);
}

} // namespace moldura::testing
