// Every file of JSONTestSuite's parsing set (data/test_parsing, see data/README.md), served as the body of a
// 200 reply by a loopback HTTPS server and read with read_service_json.

#include "account/messages.hpp"
#include "account/service_requests.hpp"

#include "test_authority.hpp"
#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace sorvi_desktop {
namespace {

using namespace std::chrono_literals;
using namespace moldura::https::test_support;
using json = nlohmann::json;
using Outcome = std::expected<json, Message>;

// The files the suite leaves to the parser, with what these rules make of them: a value (true) or "not JSON".
const std::map<std::string, bool>& implementation_defined()
{
    // Built once on first use from the included table: file name to whether the file must parse.
    static const std::map<std::string, bool> decided = {
#include "json_test_suite_decisions.inc"
    };
    return decided;
}

std::string read_file(const std::filesystem::path& path)
{
    // Binary mode so the bytes are served exactly as stored in the file.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A connection failure becomes an error Message, so it fails that file's assertions instead of
// throwing.
boost::asio::awaitable<Outcome> fetch(const moldura::https::Client& client, std::string url)
{
    auto request = get(std::move(url));
    auto reply = co_await client.open(std::move(request));
    if (!reply)
        co_return std::unexpected(Message("no reply: " + reply.error().description));
    co_return co_await read_service_json(std::move(*reply));
}

TEST(JsonTestSuite, EveryParsingFileGivesItsValueOrTheSentence)
{
    const std::filesystem::path folder = SORVI_JSON_TEST_SUITE_DIR;
    std::map<std::string, std::string> files;
    // Every directory entry is served; only the .json names are fetched below.
    for (const auto& item : std::filesystem::directory_iterator(folder))
        files[item.path().filename().string()] = read_file(item.path());
    ASSERT_FALSE(files.empty());

    const TestAuthority authority("Sorvi JSON Test Root");
    TestServer server(authority.issue(), [&](const ReceivedRequest& request) {
        // The target starts with '/', which substr(1) drops to match a file name; unknown names
        // get a 404.
        auto found = files.find(request.target.substr(1));
        return found == files.end() ? respond(404, {}, "") : respond(200, {}, found->second);
    });
    // The client trusts only the test authority's root, the one the server's certificate was
    // issued from.
    auto client = moldura::https::Client::build({ "JsonTestSuite/1.0", 30s, 60s, authority.root_pem() });
    ASSERT_TRUE(client.has_value()) << client.error();

    // All at once, each on a connection of its own.
    boost::asio::io_context context;
    // Each slot stays empty if its fetch never completes, which the ASSERT_TRUE below reports per
    // file.
    std::map<std::string, std::optional<Outcome>> outcomes;
    for (const auto& [name, text] : files) {
        if (!name.ends_with(".json"))
            continue;
        // std::map references stay valid as further entries are inserted, so each completion
        // handler can write through its slot.
        auto& slot = outcomes[name];
        boost::asio::co_spawn(context, fetch(**client, server.url("/" + name)),
            [&slot](std::exception_ptr failure, Outcome answer) {
                // Rethrown from within run, so a failing fetch stops the test.
                if (failure)
                    std::rethrow_exception(failure);
                slot = std::move(answer);
            });
    }
    // Runs every fetch on this thread and returns once all have finished.
    context.run();

    std::set<std::string> decided_seen;
    for (const auto& [name, result] : outcomes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(result);
        const Outcome& outcome = *result;
        const std::string& text = files.at(name);

        // A "y_" file must parse to the same value as nlohmann's own parse, compared through dump.
        if (name.starts_with("y_")) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            EXPECT_EQ(outcome->dump(), json::parse(text).dump());
        } else if (name.starts_with("n_")) {
            ASSERT_FALSE(outcome.has_value()) << outcome->dump();
            // The size limit is tested before the text: the two files past it are refused for their size.
            EXPECT_EQ(outcome.error(),
                text.size() > SERVICE_REPLY_LIMIT ? messages::invalid_service_reply
                                                  : messages::reply_not_confirmed);
        } else {
            // Names outside "y_" and "n_" must be "i_" and have an entry in the decision table.
            ASSERT_TRUE(name.starts_with("i_"));
            auto decided = implementation_defined().find(name);
            ASSERT_NE(decided, implementation_defined().end()) << "no decision for " << name;
            decided_seen.insert(name);
            if (decided->second) {
                ASSERT_TRUE(outcome.has_value()) << outcome.error();
                EXPECT_EQ(outcome->dump(), json::parse(text).dump());
            } else {
                ASSERT_FALSE(outcome.has_value()) << outcome->dump();
                // A file decided "not JSON" gets the same sentence as an "n_" file under the
                // limit.
                EXPECT_EQ(outcome.error(), messages::reply_not_confirmed);
            }
        }
    }
    // Every decision must match a fetched file, so a table entry naming no file fails the test.
    EXPECT_EQ(decided_seen.size(), implementation_defined().size());
}

} // namespace
} // namespace sorvi_desktop
