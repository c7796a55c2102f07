#pragma once

// The service as the account's tests see it: SERVICE_ORIGIN's own host name answered by a loopback HTTPS
// server that every client reaches as its proxy, each path answering as the test arranged.

#include "core/service.hpp"

#include "test_authority.hpp"
#include "test_server.hpp"

#include <moldura/https.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvi_desktop::testing {

using namespace std::chrono_literals;
using moldura::https::test_support::program_user_agent;
using moldura::https::test_support::ReceivedRequest;
using moldura::https::test_support::Reply;
using moldura::https::test_support::respond;

inline std::string service_host()
{
    std::string_view origin = SERVICE_ORIGIN;
    origin.remove_prefix(std::string_view("https://").size());
    return std::string(origin);
}

inline const moldura::https::test_support::TestAuthority& authority()
{
    static const moldura::https::test_support::TestAuthority authority("Sorvi Service Test Root");
    return authority;
}

// A client that trusts only the test authority, with the program's user agent and 5 s to connect; both of its
// time-outs are stretched as the tests' deadlines are.
inline std::unique_ptr<moldura::https::Client> build_client(std::chrono::milliseconds total_timeout)
{
    auto client = moldura::https::Client::build({ std::string(program_user_agent),
        moldura::testing::scaled(5s), moldura::testing::scaled(total_timeout), authority().root_pem() });
    if (!client)
        throw std::runtime_error("HTTPS client: " + client.error());
    return std::move(*client);
}

inline void set_proxy(const std::string& url)
{
    setenv("https_proxy", url.c_str(), 1);
    setenv("HTTPS_PROXY", url.c_str(), 1);
}

inline void clear_proxy()
{
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
}

// The service: what each path answers, as the test arranged it; requests to a path nobody arranged get 404.
class Service {
public:
    using Answer = std::function<Reply(const ReceivedRequest&)>;

    Service()
        : server_(authority().issue({ .ip_addresses = {}, .dns_names = { service_host() } }),
            moldura::https::test_support::Entry::ThroughConnect)
    {
    }

    void arrange(const std::string& path, Reply reply) { server_.route(path, std::move(reply)); }
    void arrange(const std::string& path, Answer answer) { server_.route(path, std::move(answer)); }

    std::vector<ReceivedRequest> requests_to(const std::string& path) const
    {
        std::vector<ReceivedRequest> found;
        for (auto& request : server_.requests()) {
            if (request.target == path)
                found.push_back(std::move(request));
        }
        return found;
    }
    std::size_t request_count() const { return server_.requests().size(); }
    bool wait_for_requests(std::size_t count) const { return server_.wait_for_requests(count, 20s); }
    std::string proxy_url() const { return server_.proxy_url(); }
    const moldura::https::test_support::TestServer& server() const { return server_; }

private:
    moldura::https::test_support::TestServer server_;
};

// A suite whose tests share one service, which every client reaches as its proxy. Set up before any client,
// so that the proxy variables never change under a running one.
class ServiceSuite : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        service_ = new Service();
        set_proxy(service_->proxy_url());
    }
    static void TearDownTestSuite()
    {
        clear_proxy();
        delete service_;
        service_ = nullptr;
    }

protected:
    static Service& service() { return *service_; }

private:
    static inline Service* service_ = nullptr;
};

} // namespace sorvi_desktop::testing
