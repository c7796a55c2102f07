// The desktop connect and the session check: the start of a connection, the authorization page a person
// allows or refuses in the browser, the exchange of the verifier for a session token, the check of that
// session, and the devices page, which lists the connected applications and revokes one (its session ends).
// Switches for tests: POST /__script queues the next replies of an endpoint, POST /__sessions/end ends every
// session. With `approve_on_get`, opening the authorization page approves the request at once, so that a
// command-line fetcher standing in for the browser can sign in.

#include "connection_store.hpp"
#include "routes.hpp"

#include "workspace/addresses.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace dev_service {
namespace {

using json = nlohmann::json;

// The three API paths are also the keys of scripted reply queues and the only paths /__script
// accepts.
constexpr std::string_view START_PATH = "/api/desktop/start";
constexpr std::string_view EXCHANGE_PATH = "/api/desktop/exchange";
constexpr std::string_view SESSION_PATH = "/api/session";
constexpr std::string_view CONNECT_PAGE_PATH = "/desktop/connect";
constexpr std::string_view DEVICES_PAGE_PATH = sorvi_desktop::DEVICES_PAGE_PATH;
// Number of spaces an "oversized" scripted reply sends as its body, whatever body was queued.
constexpr std::size_t OVERSIZED_BODY = 65'537;

// EVP_EncodeBlock writes standard base64 plus a terminating NUL, hence the extra byte; the padding
// is then stripped and "+" and "/" swapped for the URL-safe "-" and "_". For 32 bytes: buffer 4 *
// 11 + 1 = 45, encoded length 44 ending in one "=", result 43 characters.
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
    // The service stops rather than hand out ids or tokens from bytes that were not generated.
    if (RAND_bytes(bytes.data(), int(N)) != 1)
        std::abort();
    return bytes;
}

// Draws 32 random bytes and keeps the first bytes_count of them, two lowercase hex digits each: 16
// gives 32 characters, 8 gives 16; a count above 32 still yields only 64 characters.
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

// SHA-256 of the verifier in unpadded base64url: a 32-byte digest always gives 43 characters, the
// length start requires of a challenge.
std::string s256(std::string_view verifier)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return base64url(digest.data(), length);
}

void answer_json(httplib::Response& response, int status, const json& value)
{
    response.status = status;
    // Replies carry session tokens and state that changes, so they are kept out of caches.
    response.set_header("Cache-Control", "no-store");
    response.set_content(value.dump(), "application/json");
}

// An attempt leaves Pending once, through the form or approve_on_get; decide never changes a
// decision already made.
enum class Decision { Pending, Allowed, Refused };

// One started connection, keyed by its request id in Connections::attempts_ until the exchange
// ends it.
struct Attempt {
    std::string challenge;
    std::string platform;
    Decision decision = Decision::Pending;
};

std::string utc_now()
{
    // Seconds precision, converted to UTC with gmtime_r, in the form year-month-day
    // hours:minutes:seconds UTC.
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// The platform as the client sent it, for an HTML page: only what a platform name is made of.
std::string shown_platform(std::string_view platform)
{
    std::string shown;
    // At most 32 characters, each one outside letters, digits, "-", "_" and "." replaced: "mac
    // os/x" is shown as "mac?os?x".
    for (char c : platform.substr(0, 32))
        shown += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '?';
    return shown;
}

// One reply a test queued for an endpoint, used in place of the endpoint's own answer.
struct Scripted {
    // Answer sends the body; Oversized sends OVERSIZED_BODY spaces; NoAnswer holds first, then
    // sends the body; BreakOff sends half the body and cuts the connection; Stall sends half and
    // then holds.
    enum class Kind { Answer, Oversized, BreakOff, Stall, NoAnswer } kind = Kind::Answer;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;
};

// Returns nothing for a non-object or an unknown kind; each missing field takes a default: kind
// "answer", status 200, empty body, JSON content type, no Location.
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
    // sessions_ is filled from store_ after the move, which works because store_ is declared
    // before sessions_; reordering the members would read a moved-from store.
    Connections(HeldRequests& held, bool approve_on_get, ConnectionStore store)
        : held_(held)
        , approve_on_get_(approve_on_get)
        , store_(std::move(store))
        , sessions_(store_.loaded())
    {
    }

    // The id is drawn outside the lock; it is 32 hex digits and the attempt starts Pending.
    std::string start(std::string challenge, std::string platform)
    {
        auto id = random_hex(16);
        std::lock_guard lock(mutex_);
        attempts_[id] = Attempt { std::move(challenge), std::move(platform) };
        return id;
    }

    bool approve_on_get() const { return approve_on_get_; }

    bool known(const std::string& id)
    {
        std::lock_guard lock(mutex_);
        return attempts_.contains(id);
    }

    // False for an unknown id or one already decided, so a second choice cannot overturn the
    // first.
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
        // The verifier is checked before the decision, so a wrong one leaves the attempt as it was
        // and still usable.
        if (s256(verifier) != found->second.challenge)
            return { 400, { { "ok", false }, { "error", "verifier does not match" } } };
        switch (found->second.decision) {
        case Decision::Pending:
            // The attempt stays, and the client asks again until a decision is made.
            return { 200, { { "pending", true } } };
        case Decision::Refused:
            attempts_.erase(found);
            return { 403, { { "ok", false }, { "error", "refused" } } };
        case Decision::Allowed:
            break;
        }
        // The attempt is erased before the token is returned, so a second exchange with the same
        // id gets 404. The new connection has a 16-digit hex id and a 43-character token made from
        // 32 random bytes.
        auto platform = std::move(found->second.platform);
        attempts_.erase(found);
        auto bytes = random_bytes<32>();
        auto token = base64url(bytes.data(), bytes.size());
        sessions_.push_back({ random_hex(8), token, std::move(platform), utc_now() });
        // Called with the lock held, like the other callers of keep.
        keep();
        return { 200, { { "session_token", token } } };
    }

    bool session_valid(const std::string& token)
    {
        std::lock_guard lock(mutex_);
        // A linear scan over every connection, loaded or new.
        return std::ranges::any_of(sessions_, [&](const Connection& c) { return c.token == token; });
    }

    void end_sessions()
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
        keep();
    }

    // A copy, so the devices page is built without holding the lock.
    std::vector<Connection> sessions()
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

    // Whether a connection of that id was there; its session ends with it.
    bool revoke(const std::string& id)
    {
        std::lock_guard lock(mutex_);
        // erase_if returns the number removed; the file is written only when something was
        // removed.
        if (std::erase_if(sessions_, [&](const Connection& c) { return c.id == id; }) == 0)
            return false;
        keep();
        return true;
    }

    // Replies are appended after any still queued for that path.
    void queue(const std::string& path, std::vector<Scripted> replies)
    {
        std::lock_guard lock(mutex_);
        auto& queued = scripts_[path];
        queued.insert(queued.end(), replies.begin(), replies.end());
    }

    // First in, first out: each queued reply answers one request, and once the queue is empty the
    // endpoint answers for itself.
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
    // Under the lock, so that the file follows the changes in their order. A file that cannot be written is
    // reported; the service goes on with what it holds.
    void keep()
    {
        // save is const, so a const store can still rewrite its file.
        if (auto saved = store_.save(sessions_); !saved)
            std::cerr << "dev-service: the connections are not kept: " << saved.error() << "\n";
    }

    // A reference: the HeldRequests given to desktop_connect must outlive every handler.
    HeldRequests& held_;
    const bool approve_on_get_;
    const ConnectionStore store_;
    std::mutex mutex_;
    std::map<std::string, Attempt> attempts_;
    std::vector<Connection> sessions_;
    // Reply queues keyed by endpoint path, filled by /__script.
    std::map<std::string, std::deque<Scripted>> scripts_;
};

// Answers as the test queued it. A stall and a missing answer last until /__release or the service's end.
void play(const Scripted& scripted, HeldRequests& held, httplib::Response& response)
{
    response.status = scripted.status;
    // Status and Location are set for every kind, including the ones that cut or hold.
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
        // hold is called before the content is set, in the handler's own thread.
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
    // The declared length exceeds what is ever written, so the client never receives a complete
    // body: a 10-byte body is announced as 26 bytes, 5 are sent, then the provider returns false.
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
    // A scripted reply comes before the body is read, so a test can script the answer even to a
    // malformed request.
    if (auto scripted = connections.next_scripted(START_PATH))
        return play(*scripted, connections.held(), response);
    auto body = json::parse(request.body, nullptr, false);
    // The challenge must be exactly 43 characters, the length s256 produces.
    if (!body.is_object() || !body.contains("challenge") || !body["challenge"].is_string()
        || body["challenge"].get<std::string>().size() != 43 || !body.contains("platform")
        || !body["platform"].is_string())
        return answer_json(
            response, 400, { { "ok", false }, { "error", "challenge and platform required" } });
    auto id = connections.start(body["challenge"].get<std::string>(), body["platform"].get<std::string>());
    // For example authorize_path "/desktop/connect?request=" followed by the 32 hex digits of the
    // id.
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
    // With no cookie, or a token no connection holds, the reply is still 200 with "authenticated"
    // false.
    auto token = cookie_value(request, SESSION_COOKIE);
    answer_json(response, 200, { { "authenticated", token && connections.session_valid(*token) } });
}

// The page the browser shows: the request's two choices as one plain form.
void unknown_request(httplib::Response& response)
{
    response.status = 404;
    response.set_content(
        html_page("Sorvi: conexão", "<p id=\"unknown\">Pedido de conexão desconhecido.</p>\n"),
        "text/html; charset=utf-8");
}

void decided_page(httplib::Response& response, Decision decision)
{
    std::string body = decision == Decision::Allowed
        ? "<p id=\"allowed\">Conexão autorizada. Volte à Sorvi desktop.</p>\n"
        : "<p id=\"refused\">Conexão recusada.</p>\n";
    response.set_header("Cache-Control", "no-store");
    response.set_content(html_page("Sorvi: conexão", body), "text/html; charset=utf-8");
}

void connect_page(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    auto id = request.get_param_value("request");
    // An unknown id gets the 404 page even when approve_on_get is set.
    if (!connections.known(id))
        return unknown_request(response);
    if (connections.approve_on_get()) {
        // A second visit to an id already decided fails here and also gets the unknown page.
        if (!connections.decide(id, Decision::Allowed))
            return unknown_request(response);
        return decided_page(response, Decision::Allowed);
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
    // The form arrives URL-encoded in the body, not in the query string.
    httplib::detail::parse_query_text(request.body, form);
    auto value = [&form](const std::string& name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    auto decision = value("decision");
    // Any other choice is rejected with 400 before the request id is looked at.
    if (decision != "allow" && decision != "refuse") {
        response.status = 400;
        response.set_content(html_page("Sorvi: conexão", "<p id=\"invalid\">Escolha inválida.</p>\n"),
            "text/html; charset=utf-8");
        return;
    }
    auto chosen = decision == "allow" ? Decision::Allowed : Decision::Refused;
    // An unknown id and one already decided both get the 404 page.
    if (!connections.decide(value("request"), chosen))
        return unknown_request(response);
    decided_page(response, chosen);
}

// The connected applications, each with a form that revokes it. The ids and times are the service's own; the
// platform is shown only in the characters a platform name has.
void devices_page(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    std::string rows;
    // Iterates a copy taken under the lock.
    for (const auto& connection : connections.sessions()) {
        rows += "<li class=\"connection\" data-id=\"" + connection.id + "\">Sorvi desktop ("
            + shown_platform(connection.platform) + "), conectado em " + connection.since
            + "\n<form method=\"post\" action=\"" + std::string(DEVICES_PAGE_PATH)
            + "\"><input type=\"hidden\" name=\"revoke\" value=\"" + connection.id
            + "\"><button type=\"submit\">Revogar</button></form></li>\n";
    }
    std::string list = rows.empty() ? "<p id=\"no-connections\">Nenhum aplicativo conectado.</p>\n"
                                    : "<ul id=\"connections\">\n" + rows + "</ul>\n";
    std::string body = "<h1>Aplicativos conectados</h1>\n" + session_line(request) + list
        + "<p><a id=\"app-link\" href=\"/app\">Voltar à Sorvi</a></p>\n";
    response.set_header("Cache-Control", "no-store");
    response.set_content(html_page("Sorvi: aplicativos conectados", body), "text/html; charset=utf-8");
}

// Revokes the connection the form names, then shows the page again.
void revoke(Connections& connections, const httplib::Request& request, httplib::Response& response)
{
    httplib::Params form;
    httplib::detail::parse_query_text(request.body, form);
    auto found = form.find("revoke");
    // A missing field and an unknown id get the same 404 page.
    if (found == form.end() || !connections.revoke(found->second)) {
        response.status = 404;
        response.set_content(html_page("Sorvi: aplicativos conectados",
                                 "<p id=\"unknown\">Aplicativo conectado desconhecido.</p>\n"),
            "text/html; charset=utf-8");
        return;
    }
    // 303 makes the browser fetch the devices page again with GET.
    response.status = 303;
    response.set_header("Location", std::string(DEVICES_PAGE_PATH));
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
    // Every entry is checked before any is queued, so one entry not understood queues none of
    // them.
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

Area desktop_connect(HeldRequests& held, bool approve_on_get, ConnectionStore store)
{
    // Every route captures the same shared Connections, which lives as long as any handler holds
    // it.
    auto connections = std::make_shared<Connections>(held, approve_on_get, std::move(store));
    // Adapts a handler taking Connections& to the request and response signature of a route.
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
        { Method::Get, std::string(DEVICES_PAGE_PATH), route(devices_page) },
        { Method::Post, std::string(DEVICES_PAGE_PATH), route(revoke) },
        { Method::Post, "/__script", route(script) },
        { Method::Post, "/__sessions/end",
            route([](Connections& connections, const httplib::Request&, httplib::Response& response) {
                // Clears every session, loaded or new, and writes the now empty list to the file.
                connections.end_sessions();
                response.status = 204;
            }) },
    };
}

} // namespace dev_service
