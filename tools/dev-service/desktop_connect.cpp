// The desktop connect and the session check: the start of a connection, the authorization page a person
// allows or refuses in the browser, the exchange of the verifier for a session token, and the check of that
// session. Switches for tests: POST /__script queues the next replies of an endpoint, POST /__sessions/end
// ends every session.

#include "routes.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace dev_service {
namespace {

using json = nlohmann::json;

constexpr std::string_view START_PATH = "/api/desktop/start";
constexpr std::string_view EXCHANGE_PATH = "/api/desktop/exchange";
constexpr std::string_view SESSION_PATH = "/api/session";
constexpr std::string_view CONNECT_PAGE_PATH = "/desktop/connect";
constexpr std::string_view SESSION_COOKIE = "sorvi_session";
constexpr std::size_t OVERSIZED_BODY = 65'537;

std::string base64url(const unsigned char* bytes, std::size_t size)
{
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, int(size));
    text.resize(std::size_t(length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

template <std::size_t N> std::array<unsigned char, N> random_bytes()
{
    std::array<unsigned char, N> bytes {};
    if (RAND_bytes(bytes.data(), int(N)) != 1)
        std::abort();
    return bytes;
}

std::string random_hex(std::size_t bytes_count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : random_bytes<32>()) {
        if (text.size() == 2 * bytes_count)
            break;
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string s256(std::string_view verifier)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base64url(digest.data(), length);
}

std::string html_page(std::string_view title, std::string_view body)
{
    return "<!doctype html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        + std::string(title) + "</title>\n</head>\n<body>\n" + std::string(body) + "</body>\n</html>\n";
}

void answer_json(httplib::Response& response, int status, const json& value)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(value.dump(), "application/json");
}

enum class Decision { Pending, Allowed, Refused };

struct Attempt {
    std::string challenge;
    Decision decision = Decision::Pending;
};

// One reply a test queued for an endpoint, used in place of the endpoint's own answer.
struct Scripted {
    enum class Kind { Answer, Oversized, BreakOff, Stall, NoAnswer } kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;
};

std::optional<Scripted> scripted_from(const json& entry)
{
    static const std::map<std::string, Scripted::Kind> kinds {
        { "answer", Scripted::Kind::Answer },
        { "oversized", Scripted::Kind::Oversized },
        { "break_off", Scripted::Kind::BreakOff },
        { "stall", Scripted::Kind::Stall },
        { "no_answer", Scripted::Kind::NoAnswer },
    };
    if (!entry.is_object())
        return std::nullopt;
    Scripted scripted;
    auto kind = kinds.find(entry.value("kind", std::string("answer")));
    if (kind == kinds.end())
        return std::nullopt;
    scripted.kind = kind->second;
    scripted.status = entry.value("status", 200);
    scripted.body = entry.value("body", std::string());
    scripted.content_type = entry.value("content_type", std::string("application/json"));
    scripted.location = entry.value("location", std::string());
    return scripted;
}

class Connections {
public:
    explicit Connections(HeldRequests& held)
        : held_(held)
    {
    }

    std::string start(std::string challenge)
    {
        auto id = random_hex(16);
        std::lock_guard lock(mutex_);
        attempts_[id] = Attempt { std::move(challenge) };
        return id;
    }

    bool known(const std::string& id)
    {
        std::lock_guard lock(mutex_);
        return attempts_.contains(id);
    }

    bool decide(const std::string& id, Decision decision)
    {
        std::lock_guard lock(mutex_);
        auto found = attempts_.find(id);
        if (found == attempts_.end() || found->second.decision != Decision::Pending)
            return false;
        found->second.decision = decision;
        return true;
    }

    // The exchange's reply: pending until a decision, a session token once, then the attempt is gone.
    std::pair<int, json> exchange(const std::string& id, const std::string& verifier)
    {
        std::lock_guard lock(mutex_);
        auto found = attempts_.find(id);
        if (found == attempts_.end())
            return { 404, { { "ok", false }, { "error", "unknown request" } } };
        if (s256(verifier) != found->second.challenge)
            return { 400, { { "ok", false }, { "error", "verifier does not match" } } };
        switch (found->second.decision) {
        case Decision::Pending:
            return { 200, { { "pending", true } } };
        case Decision::Refused:
            attempts_.erase(found);
            return { 403, { { "ok", false }, { "error", "refused" } } };
        case Decision::Allowed:
            break;
        }
        attempts_.erase(found);
        auto bytes = random_bytes<32>();
        auto token = base64url(bytes.data(), bytes.size());
        sessions_.insert(token);
        return { 200, { { "session_token", token } } };
    }

    bool session_valid(const std::string& token)
    {
        std::lock_guard lock(mutex_);
        return sessions_.contains(token);
    }

    void end_sessions()
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }

    void queue(const std::string& path, std::vector<Scripted> replies)
    {
        std::lock_guard lock(mutex_);
        auto& queued = scripts_[path];
        queued.insert(queued.end(), replies.begin(), replies.end());
    }

    std::optional<Scripted> next_scripted(std::string_view path)
    {
        std::lock_guard lock(mutex_);
        auto found = scripts_.find(std::string(path));
        if (found == scripts_.end() || found->second.empty())
            return std::nullopt;
        auto next = std::move(found->second.front());
        found->second.pop_front();
        return next;
    }

    HeldRequests& held() { return held_; }

private:
    HeldRequests& held_;
    std::mutex mutex_;
    std::map<std::string, Attempt> attempts_;
    std::set<std::string> sessions_;
    std::map<std::string, std::deque<Scripted>> scripts_;
};

// Answers as the test queued it. A stall and a missing answer last until /__release or the service's end.
void play(const Scripted& scripted, HeldRequests& held, httplib::Response& response)
{
    response.status = scripted.status;
    if (!scripted.location.empty())
        response.set_header("Location", scripted.location);
    switch (scripted.kind) {
    case Scripted::Kind::Answer:
        response.set_content(scripted.body, scripted.content_type.c_str());
        return;
    case Scripted::Kind::Oversized:
        response.set_content(std::string(OVERSIZED_BODY, ' '), scripted.content_type.c_str());
        return;
    case Scripted::Kind::NoAnswer:
        held.hold();
        response.set_content(scripted.body, scripted.content_type.c_str());
        return;
    case Scripted::Kind::BreakOff:
    case Scripted::Kind::Stall:
        break;
    }
    // The head and half of the body, then the connection is cut, or waits.
    auto body = scripted.body;
    bool stall = scripted.kind == Scripted::Kind::Stall;
    response.set_content_provider(body.size() + 16, scripted.content_type.c_str(),
        [body, stall, &held](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write(body.data(), body.size() / 2);
                return true;
            }
            if (stall)
                held.hold();
            return false;
        });
}

void start(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    if (auto scripted = connections.next_scripted(START_PATH))
        return play(*scripted, connections.held(), response);
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("challenge") || !body["challenge"].is_string()
        || body["challenge"].get<std::string>().size() != 43 || !body.contains("platform")
        || !body["platform"].is_string())
        return answer_json(
            response, 400, { { "ok", false }, { "error", "challenge and platform required" } });
    auto id = connections.start(body["challenge"].get<std::string>());
    answer_json(response, 200,
        { { "request_id", id }, { "authorize_path", std::string(CONNECT_PAGE_PATH) + "?request=" + id } });
}

void exchange(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    if (auto scripted = connections.next_scripted(EXCHANGE_PATH))
        return play(*scripted, connections.held(), response);
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("request_id") || !body["request_id"].is_string()
        || !body.contains("verifier") || !body["verifier"].is_string())
        return answer_json(
            response, 400, { { "ok", false }, { "error", "request_id and verifier required" } });
    auto [status, reply]
        = connections.exchange(body["request_id"].get<std::string>(), body["verifier"].get<std::string>());
    answer_json(response, status, reply);
}

void session(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    if (auto scripted = connections.next_scripted(SESSION_PATH))
        return play(*scripted, connections.held(), response);
    auto token = cookie_value(request, SESSION_COOKIE);
    answer_json(response, 200, { { "authenticated", token && connections.session_valid(*token) } });
}

// The page the browser shows: the request's two choices as one plain form.
void connect_page(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    auto id = request.get_param_value("request");
    if (!connections.known(id)) {
        response.status = 404;
        response.set_content(
            html_page("Sorvi: conexão", "<p id=\"unknown\">Pedido de conexão desconhecido.</p>\n"),
            "text/html; charset=utf-8");
        return;
    }
    // The id is one the service made: hexadecimal digits only.
    std::string body = "<h1>Conectar a Sorvi desktop</h1>\n<form id=\"decision\" method=\"post\" action=\""
        + std::string(CONNECT_PAGE_PATH) + "\">\n<input type=\"hidden\" name=\"request\" value=\"" + id
        + "\">\n<button id=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Permitir</button>\n"
        + "<button id=\"refuse\" type=\"submit\" name=\"decision\" "
          "value=\"refuse\">Recusar</button>\n</form>\n";
    response.set_header("Cache-Control", "no-store");
    response.set_content(html_page("Sorvi: conexão", body), "text/html; charset=utf-8");
}

void decide(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    httplib::Params form;
    httplib::detail::parse_query_text(request.body, form);
    auto value = [&form](const std::string& name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    auto decision = value("decision");
    if (decision != "allow" && decision != "refuse") {
        response.status = 400;
        response.set_content(html_page("Sorvi: conexão", "<p id=\"invalid\">Escolha inválida.</p>\n"),
            "text/html; charset=utf-8");
        return;
    }
    if (!connections.decide(value("request"), decision == "allow" ? Decision::Allowed : Decision::Refused)) {
        response.status = 404;
        response.set_content(
            html_page("Sorvi: conexão", "<p id=\"unknown\">Pedido de conexão desconhecido.</p>\n"),
            "text/html; charset=utf-8");
        return;
    }
    std::string body = decision == "allow"
        ? "<p id=\"allowed\">Conexão autorizada. Volte à Sorvi desktop.</p>\n"
        : "<p id=\"refused\">Conexão recusada.</p>\n";
    response.set_content(html_page("Sorvi: conexão", body), "text/html; charset=utf-8");
}

// {"path": "/api/...", "replies": [{"kind": "answer"|"oversized"|"break_off"|"stall"|"no_answer",
// "status": 200, "body": "...", "content_type": "...", "location": "..."}, ...]}
void script(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    static const std::set<std::string_view> scriptable { START_PATH, EXCHANGE_PATH, SESSION_PATH };
    auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()
        || !scriptable.contains(body["path"].get<std::string>()) || !body.contains("replies")
        || !body["replies"].is_array())
        return answer_json(response, 400, { { "error", "path (an endpoint) and replies required" } });
    std::vector<Scripted> replies;
    for (const auto& entry : body["replies"]) {
        auto scripted = scripted_from(entry);
        if (!scripted)
            return answer_json(response, 400, { { "error", "a reply is not understood" } });
        replies.push_back(std::move(*scripted));
    }
    connections.queue(body["path"].get<std::string>(), std::move(replies));
    response.status = 204;
}

} // namespace

Area desktop_connect(HeldRequests& held)
{
    auto connections = std::make_shared<Connections>(held);
    auto route = [connections](auto handler) {
        return [connections, handler](const httplib::Request& request, httplib::Response& response) {
            handler(*connections, request, response);
        };
    };
    return {
        { Method::Post, std::string(START_PATH), route(start) },
        { Method::Post, std::string(EXCHANGE_PATH), route(exchange) },
        { Method::Get, std::string(SESSION_PATH), route(session) },
        { Method::Get, std::string(CONNECT_PAGE_PATH), route(connect_page) },
        { Method::Post, std::string(CONNECT_PAGE_PATH), route(decide) },
        { Method::Post, "/__script", route(script) },
        { Method::Post, "/__sessions/end",
            route([](Connections& connections, const httplib::Request&, httplib::Response& response) {
                connections.end_sessions();
                response.status = 204;
            }) },
    };
}

} // namespace dev_service
