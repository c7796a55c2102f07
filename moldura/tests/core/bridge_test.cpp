/*
 * Tests for how the bridge between a page and the app reads page messages and answers them. The
 * PageIntake tests pass raw text to read_page_message and is_json_text and check which refusal
 * each text gets. The PageBridge and ProcessPlugin tests build a Harness whose backend plays the
 * page: page_sends returns a future of the reply text, page_navigates replaces the page, and
 * h.app() emits events. Together they check refusals, reply and outbox bounds, listeners, the
 * single waiting receive call, channels, resources, access checks and exit requests. Each test
 * builds its own Harness, and receive_all drains a page's outbox with repeated receive calls.
 */
#include <moldura/bridge_limits.hpp>
#include <moldura/page_intake.hpp>
#include <moldura/testing.hpp>

#include <gtest/gtest.h>

#include <atomic>

using namespace moldura;
using moldura::testing::context_with;
using moldura::testing::Harness;
using moldura::testing::reply_of;
using moldura::testing::window_options;
using json = nlohmann::ordered_json;

namespace {

// Builds the wire form of a page call. Because the json type is ordered, "cmd" always comes before
// "payload". For example, message("app_info") gives {"cmd":"app_info","payload":{}}.
std::string message(std::string_view cmd, json payload = json::object())
{
    return json { { "cmd", cmd }, { "payload", std::move(payload) } }.dump();
}

// A message whose payload is that many arrays inside one another, the message's own object making one more.
std::string nested(std::size_t arrays)
{
    // For arrays = 2 this gives {"cmd":"x","payload":[[]]}, which is three levels deep. So
    // nested(MAX_PAGE_MESSAGE_DEPTH - 1) sits exactly at the depth limit.
    return R"({"cmd":"x","payload":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// Nests that many {"k": objects around the value 1 and closes them, plus one brace for the
// message. For objects = 2 it gives {"cmd":"x","payload":{"k":{"k":1}}}, which is three object
// levels.
std::string nested_objects(std::size_t objects)
{
    std::string text = R"({"cmd":"x","payload":)";
    for (std::size_t i = 0; i < objects; ++i)
        text += R"({"k":)";
    return text + "1" + std::string(objects, '}') + "}";
}

// A message of exactly that many bytes.
std::string message_of_size(std::size_t bytes)
{
    // The envelope is the size of {"cmd":"x","payload":""}, and its two quotes are already
    // counted. Each unescaped 'p' then adds exactly one byte, so bytes must be at least the
    // envelope's size.
    auto envelope = message("x", "").size();
    return message("x", std::string(bytes - envelope, 'p'));
}

// The body of a plugin:event|listen call for any target. The handler number comes back as the
// "callback" of every delivery to this listener, as the later tests check.
json listen_payload(std::uint32_t handler, std::string_view event = "workspace-access")
{
    return { { "event", event }, { "target", { { "kind", "Any" } } }, { "handler", handler } };
}

// Every delivery the page's outbox holds, taken with as many receive calls as that needs; the replies'
// lengths are kept too. Emits from another thread are posted, so the caller syncs with the loop first.
struct Received {
    // Each delivery in order, taken out of the "value" array of every reply that was ready.
    std::vector<json> deliveries;
    // The size of each raw reply text, checked by the tests against MAX_PAGE_REPLY_BYTES.
    std::vector<std::size_t> reply_lengths;
    // The last call, left waiting once nothing was left to carry.
    std::future<std::string> waiting;
};

// Sends moldura:receive again and again. A reply that is ready at once is parsed and its
// deliveries appended. The first reply that is not ready ends the loop and is kept in waiting, so
// a later emit can still answer it.
Received receive_all(moldura::testing::Harness& h, std::string_view label)
{
    Received received;
    for (;;) {
        auto reply = h.backend->page_sends(label, message("moldura:receive"));
        // A receive call with nothing to carry waits; the one left waiting is answered by the test's end.
        if (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            received.waiting = std::move(reply);
            return received;
        }
        auto text = reply.get();
        // The raw text length is kept, not the parsed value's size, because the bound applies to
        // the text the page receives.
        received.reply_lengths.push_back(text.size());
        auto answer = json::parse(text);
        for (auto& delivery : answer["value"])
            received.deliveries.push_back(std::move(delivery));
    }
}

} // namespace

// The event and resource commands allowed for every window, as the bridge's mechanics need them.
moldura::Context bridge_context(std::vector<moldura::WindowOptions> windows = { window_options("control") })
{
    // Allows only the event and resource commands, for the given windows. By default that is one
    // window labelled "control".
    return moldura::testing::context_allowing(
        { "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
            "plugin:resources|close" },
        std::move(windows));
}

// Feeds each text to read_page_message. The cases also show the order of the checks. Size is
// checked before JSON: a NUL followed by 16 MiB is too_large, but the NUL alone is not_json. Depth
// is checked before fields: the 66,000-level case has no "cmd" yet is too_deep.
TEST(PageIntake, RefusesWhatBreaksALimitBeforeBuildingAnythingAndReadsTheRest)
{
    struct IntakeCase {
        const char* name;
        std::string text;
        // The refusal each case expects, or empty when the call should be read.
        std::string_view refusal; // empty: the call is read
    };
    using namespace moldura::page_refusals;
    // Refusals are constants from page_refusals. A byte-order mark is refused here even though
    // is_json_text accepts it. Raw bytes that are not UTF-8 are not_text, while an escaped lone
    // surrogate is not_json.
    const IntakeCase cases[] = {
        { "a call", message("app_info"), "" },
        { "nested as deep as allowed", nested(MAX_PAGE_MESSAGE_DEPTH - 1), "" },
        { "one level deeper", nested(MAX_PAGE_MESSAGE_DEPTH), too_deep },
        { "66,000 levels under the size limit",
            R"({"a":)" + std::string(66000, '[') + std::string(66000, ']') + R"(,"b":0})", too_deep },
        { "objects one level too deep", nested_objects(MAX_PAGE_MESSAGE_DEPTH), too_deep },
        { "objects as deep as allowed", nested_objects(MAX_PAGE_MESSAGE_DEPTH - 1), "" },
        { "exactly the size limit", message_of_size(MAX_PAGE_MESSAGE_BYTES), "" },
        { "one byte over it", message_of_size(MAX_PAGE_MESSAGE_BYTES + 1), too_large },
        { "a NUL after the call and 16 MiB",
            message("app_info") + std::string(1, '\0') + std::string(16 << 20, 'x'), too_large },
        { "a NUL after the call", message("app_info") + std::string(1, '\0'), not_json },
        { "a NUL in a name", "{\"cmd\":\"app" + std::string(1, '\0') + "\",\"payload\":{}}", not_json },
        { "a byte-order mark first", "\xEF\xBB\xBF" + message("app_info"), byte_order_mark },
        { "bytes that are no UTF-8", "{\"cmd\":\"\xC3\x28\",\"payload\":{}}", not_text },
        { "a surrogate written as UTF-8", "{\"cmd\":\"\xED\xA0\x80\",\"payload\":{}}", not_text },
        { "an escaped lone surrogate", R"({"cmd":"x","payload":"\ud800"})", not_json },
        { "not JSON", "app_info", not_json },
        { "trailing text", message("app_info") + " x", not_json },
        { "not an object", R"(["app_info"])", not_object },
        { "no payload", R"({"cmd":"app_info"})", fields_required },
        { "a command that is no text", R"({"cmd":7,"payload":{}})", fields_required },
        { "a command made no text by a later member", R"({"cmd":"a","payload":{},"cmd":7})",
            fields_required },
        { "a trailing comma", R"({"cmd":"a","payload":{},})", not_json },
        { "no comma between members", R"({"cmd":"a" "payload":{}})", not_json },
        { "a control character in the command", "{\"cmd\":\"a\tb\",\"payload\":{}}", not_json },
        { "an unclosed payload", R"({"cmd":"a","payload":{"b":1})", not_json },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reading = read_page_message(c.text);
        // The refusal text must match exactly, so a case that is refused for a different reason
        // fails.
        EXPECT_EQ(reading.refusal, c.refusal);
        // A call must be present exactly when there is no refusal; a reading never carries both or
        // neither.
        EXPECT_EQ(reading.call.has_value(), c.refusal.empty());
    }
}

// Accepted messages, whatever their layout. Members can come in any order with whitespace, and
// when a member repeats, the last one counts. Escapes are decoded in member names and in the
// command. A "cmd" nested inside another member is ignored.
TEST(PageIntake, ReadsTheCommandAndPayloadWhateverTheMessagesForm)
{
    struct CallCase {
        const char* name;
        std::string text;
        std::string command;
        json payload;
    };
    const CallCase cases[] = {
        { "the page's own form", R"({"cmd":"a","payload":{}})", "a", json::object() },
        { "space, payload first, a nested payload", R"( { "payload" : [1, {"b": null}] , "cmd" : "a" } )",
            "a", json::parse(R"([1,{"b":null}])") },
        { "members repeated: the last counts", R"({"cmd":"a","cmd":"b","payload":1,"payload":2})", "b", 2 },
        { "an escaped member name", R"({"c\u006dd":"a","payload":[]})", "a", json::array() },
        { "an escaped command", R"({"cmd":"a\"b\u00e9\/","payload":{}})", "a\"b\xC3\xA9/", json::object() },
        { "a command in UTF-8", "{\"cmd\":\"a\xC3\xA7\xC3\xA3o\",\"payload\":null}", "a\xC3\xA7\xC3\xA3o",
            nullptr },
        { "other members, one holding a cmd of its own",
            R"({"x":{"cmd":"no"},"cmd":"a","y":[],"payload":"p"})", "a", "p" },
        { "a number payload", R"({"cmd":"a","payload":-2.5e3})", "a", -2500.0 },
        { "an empty object that holds space", R"({"cmd":"a","payload":{ }})", "a", json::object() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reading = read_page_message(c.text);
        // A case that gets refused stops here and prints its refusal, instead of reading an empty
        // call.
        ASSERT_TRUE(reading.call.has_value()) << reading.refusal;
        EXPECT_EQ(reading.call->command, c.command);
        EXPECT_EQ(reading.call->payload, c.payload);
    }
}

// Holds is_json_text to nlohmann::json::accept on every text. A byte-order mark is accepted, and
// text after a NUL is ignored. There is no depth limit, so 100,000 nested arrays are accepted. An
// unclosed nesting, a lone surrogate and a number beyond the double range are rejected.
TEST(PageIntake, AReplyIsTakenForJsonExactlyWhenTheJsonLibraryTakesIt)
{
    struct ReplyCase {
        const char* name;
        std::string text;
        bool json;
    };
    const ReplyCase cases[] = {
        { "a reply", R"({"ok":true,"value":{"version":"1.2.3","list":[1,-2.5e+3,0,true,false,null]}})",
            true },
        { "a scalar", " 42 ", true },
        { "empty containers", R"({"a":[],"b":{},"c":[[],{}]})", true },
        { "escapes and a surrogate pair", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", true },
        { "UTF-8 in a string", "[\"a\xC3\xA7\xC3\xA3o \xF0\x9F\x98\x80\"]", true },
        { "a byte-order mark first", "\xEF\xBB\xBF{}", true },
        { "a NUL after the text", std::string("{}") + '\0' + "anything", true },
        { "deep", std::string(100000, '[') + std::string(100000, ']'), true },
        { "empty", "", false },
        { "only space", " \n", false },
        { "cut", R"({"ok":true,"value":)", false },
        { "unclosed", std::string(100000, '['), false },
        { "a trailing comma", "[1,]", false },
        { "a name that is no text", "{1:2}", false },
        { "no colon", R"({"a" 1})", false },
        { "two values", "{} {}", false },
        { "a leading zero", "[01]", false },
        { "a bare minus", "-", false },
        { "a point without digits", "1.", false },
        { "an exponent without digits", "1e+", false },
        { "a control character in a string", "[\"a\tb\"]", false },
        { "an unknown escape", R"(["\x41"])", false },
        { "a short unicode escape", R"(["\u12"])", false },
        { "a lone high surrogate", R"(["\ud800"])", false },
        { "a high surrogate before another escape", R"(["\ud800\u0041"])", false },
        { "a lone low surrogate", R"(["\udc00"])", false },
        { "bytes that are no UTF-8", "[\"\xC3\x28\"]", false },
        { "a surrogate written as UTF-8", "[\"\xED\xA0\x80\"]", false },
        { "half a byte-order mark", "\xEF\xBB{}", false },
        { "a NUL in a string", std::string("[\"a") + '\0' + "\"]", false },
        { "a NUL inside an array", std::string("[1") + '\0' + "]", false },
        { "a misspelt literal", "[ture]", false },
        { "a comment", "/* */ {}", false },
        { "the host's broken reply", "{oops", false },
        { "a number past the double range", "[1e400]", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks that the table matches the library, so a wrong expectation in the table fails
        // here first.
        EXPECT_EQ(nlohmann::json::accept(c.text), c.json);
        // The bridge's own check must give the same answer as the library for every text.
        EXPECT_EQ(is_json_text(c.text), c.json);
    }
}

// After each refused message the same page makes an ordinary call. That call must still be served,
// which shows a refusal leaves the bridge usable.
TEST(PageBridge, EveryRefusalIsAnsweredAndTheNextCallIsServed)
{
    std::atomic<int> handled = 0;
    Builder builder;
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        ++handled;
        // Resolves with the command name, so an app_info call replies
        // {"ok":true,"value":"app_info"}.
        invoke.responder.resolve(invoke.command);
        return true;
    });
    Harness h(std::move(builder), bridge_context());
    ASSERT_TRUE(h.has_window("control"));
    const std::pair<const char*, std::string> refused[] = {
        { "too deep", R"({"a":)" + std::string(66000, '[') + std::string(66000, ']') + R"(,"b":0})" },
        { "too large", message("app_info") + std::string(1, '\0') + std::string(2 << 20, 'x') },
        { "a byte-order mark", "\xEF\xBB\xBF" + message("app_info") },
        { "an emit nested too deep",
            R"({"cmd":"plugin:event|emit","payload":{"event":"x","payload":)" + std::string(200, '[')
                + std::string(200, ']') + "}}" },
    };
    for (const auto& [name, body] : refused) {
        SCOPED_TRACE(name);
        auto reply = h.backend->page_sends("control", body);
        auto answer = reply_of(reply);
        EXPECT_EQ(answer["ok"], false);
        // Every refusal of the intake is reported with the same "invalid page message: " prefix.
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid page message: ")) << answer;
        EXPECT_EQ(h.call("control", "app_info"), R"({"ok":true,"value":"app_info"})");
    }
    // One count per app_info call and none for the refused texts, so no refused message reached
    // the handler.
    EXPECT_EQ(handled, static_cast<int>(std::size(refused)));
}

TEST(PageBridge, AReplyPastTheSizeLimitIsReplacedByARefusal)
{
    Harness h(Builder(), bridge_context());
    ASSERT_TRUE(h.has_window("control"));
    // The message itself is just within the limit; its "not found" answer repeats the name and is not.
    std::string name(MAX_PAGE_MESSAGE_BYTES - message("", json::object()).size(), 'a');
    auto reply = h.backend->page_sends("control", message(name));
    auto text = reply.get();
    EXPECT_EQ(text, R"({"ok":false,"error":"the answer is larger than 1 MiB"})");
    // A short unknown command still gets its normal not-found reply after the oversized answer was
    // replaced.
    EXPECT_EQ(h.call("control", "nothing"), R"({"ok":false,"error":"command nothing not found"})");
}

// Emits to a page that never asks for them. Only what fits both the count bound and the byte bound
// is kept, and the kept part must be as large as those bounds allow.
TEST(PageBridge, APageThatDoesNotReceiveIsKeptWithinItsOutboxBounds)
{
    struct OutboxCase {
        const char* name;
        std::size_t payload_bytes;
        std::size_t emits;
        std::size_t kept;
    };
    // Each case sets the payload size and the number of emits, and states how many deliveries
    // should be kept.
    const OutboxCase cases[] = {
        { "many small events: the count bound", 10, MAX_PENDING_DELIVERIES + 500, MAX_PENDING_DELIVERIES },
        // 8 MiB over some 200 KiB each.
        { "large events: the byte bound", 200 * 1024, 100, 40 },
        { "events larger than a reply: never queued", MAX_PAGE_REPLY_BYTES, 3, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(Builder(), bridge_context());
        ASSERT_TRUE(h.has_window("control"));
        // Registers handler 7 for "workspace-access" on any target before emitting.
        ASSERT_TRUE(
            json::parse(h.call("control", "plugin:event|listen", listen_payload(7)))["ok"].get<bool>());
        std::string payload(c.payload_bytes, 'e');
        for (std::size_t i = 0; i < c.emits; ++i)
            h.app().emit("workspace-access", payload);
        // Gives the loop a pass, so the emits have been handled before the outbox is drained.
        ASSERT_TRUE(h.backend->sync([] {}));

        auto received = receive_all(h, "control");
        std::size_t bytes = 0;
        for (const auto& delivery : received.deliveries) {
            // Each delivery wraps the emitted value as payload.payload.
            EXPECT_EQ(delivery["payload"]["payload"], payload);
            // The byte bound is checked with each delivery's dumped size, the same measure used
            // for the tightness check below.
            bytes += delivery.dump().size();
        }
        for (auto length : received.reply_lengths)
            EXPECT_LE(length, MAX_PAGE_REPLY_BYTES);
        EXPECT_LE(received.deliveries.size(), MAX_PENDING_DELIVERIES);
        EXPECT_LE(bytes, MAX_PENDING_DELIVERY_BYTES);
        // Nothing was dropped that fitted: one delivery more would have broken a bound.
        auto each = received.deliveries.empty() ? MAX_PAGE_REPLY_BYTES : bytes / received.deliveries.size();
        // At least one bound must be full. If none were, something was dropped that would have
        // fitted.
        bool one_more_breaks = received.deliveries.size() + 1 > MAX_PENDING_DELIVERIES
            || bytes + each > MAX_PENDING_DELIVERY_BYTES || each + 64 > MAX_PAGE_REPLY_BYTES;
        EXPECT_TRUE(one_more_breaks) << received.deliveries.size() << " deliveries, " << bytes << " bytes";
        EXPECT_EQ(received.deliveries.size(), c.kept);

        // Once the page has taken them, it gets new events again.
        h.app().emit("workspace-access", "depois");
        // The receive call left waiting by receive_all is answered by this new emit, so the outbox
        // accepts events again once it has been drained.
        EXPECT_EQ(reply_of(received.waiting)["value"][0]["payload"]["payload"], "depois");
    }
}

// Three hundred listeners each get a delivery of a 10 KiB payload, over 3 MB in all. A single
// reply cannot carry that, so the test expects more than one reply.
TEST(PageBridge, OneEmitToManyListenersIsSplitAcrossReceiveReplies)
{
    Harness h(Builder(), bridge_context());
    ASSERT_TRUE(h.has_window("control"));
    // Handlers 1 to 300 are registered in order. The listen replies are not needed.
    for (std::uint32_t handler = 1; handler <= 300; ++handler)
        h.backend->page_sends("control", message("plugin:event|listen", listen_payload(handler)));
    auto emitted = h.backend->page_sends("control",
        message("plugin:event|emit",
            { { "event", "workspace-access" }, { "payload", std::string(10 * 1024, 'x') } }));
    // The emit call itself succeeds; the deliveries arrive only through the receive calls.
    ASSERT_EQ(reply_of(emitted)["ok"], true);

    auto received = receive_all(h, "control");
    ASSERT_EQ(received.deliveries.size(), 300u);
    EXPECT_GT(received.reply_lengths.size(), 1u);
    for (auto length : received.reply_lengths)
        EXPECT_LE(length, MAX_PAGE_REPLY_BYTES);
    // In the order the listeners were added.
    for (std::size_t i = 0; i < received.deliveries.size(); ++i)
        EXPECT_EQ(received.deliveries[i]["callback"], i + 1);
}

// Fills the control page with MAX_LISTENERS_PER_PAGE listeners, using handlers 0 onwards. The next
// listen is refused, and the expected error text gives the bound as 1000.
TEST(PageBridge, ListenersAreBoundedPerPageAndRemovedByTheirId)
{
    Harness h(Builder(), bridge_context({ window_options("control"), window_options("workspace") }));
    ASSERT_TRUE(h.has_window("workspace"));
    std::vector<std::uint64_t> ids;
    for (std::uint32_t handler = 0; handler < MAX_LISTENERS_PER_PAGE; ++handler) {
        auto reply
            = h.backend->page_sends("control", message("plugin:event|listen", listen_payload(handler)));
        // Each listen reply's value is the listener id that unlisten takes.
        ids.push_back(reply_of(reply)["value"].get<std::uint64_t>());
    }
    EXPECT_EQ(h.call("control", "plugin:event|listen", listen_payload(5000)),
        R"({"ok":false,"error":"listen refused: this page already has 1000 listeners"})");
    // Another page has its own bound.
    EXPECT_TRUE(json::parse(h.call("workspace", "plugin:event|listen", listen_payload(1)))["ok"].get<bool>());

    // Another window cannot remove this page's listener; its own id, or one that names none, changes nothing.
    for (auto id : { json(ids[0]), json("1"), json(-1), json(1.5) })
        EXPECT_EQ(h.call("workspace", "plugin:event|unlisten", { { "event", "x" }, { "eventId", id } }),
            R"({"ok":true,"value":null})");
    // Still refused, which shows the workspace's unlisten calls removed nothing.
    EXPECT_FALSE(
        json::parse(h.call("control", "plugin:event|listen", listen_payload(5000)))["ok"].get<bool>());
    // The owning page removes its first listener, the one with handler 0, and that frees one slot.
    EXPECT_EQ(h.call("control", "plugin:event|unlisten", { { "event", "x" }, { "eventId", ids[0] } }),
        R"({"ok":true,"value":null})");
    EXPECT_TRUE(
        json::parse(h.call("control", "plugin:event|listen", listen_payload(5000)))["ok"].get<bool>());

    // The removed listener hears nothing; the others do.
    h.app().emit_to("control", "workspace-access", "frase");
    ASSERT_TRUE(h.backend->sync([] {}));
    auto received = receive_all(h, "control");
    // The 999 remaining listeners plus the new one make MAX_LISTENERS_PER_PAGE deliveries.
    ASSERT_EQ(received.deliveries.size(), MAX_LISTENERS_PER_PAGE);
    // The first delivery comes from handler 1, because handler 0's listener is gone.
    EXPECT_EQ(received.deliveries.front()["callback"], 1);
}

// A page may have only one receive call waiting. When the page navigates, its queue and listeners
// are dropped once the new page makes a call.
TEST(PageBridge, APageHasOneReceiveCallAndANewerPageStartsAfresh)
{
    Harness h(Builder(), bridge_context());
    ASSERT_TRUE(h.has_window("control"));
    h.call("control", "plugin:event|listen", listen_payload(11));
    // Nothing is queued yet, so this receive call waits.
    auto first = h.backend->page_sends("control", message("moldura:receive"));
    // A second call is refused at once and the first keeps its place.
    EXPECT_EQ(h.call("control", "moldura:receive"),
        R"({"ok":false,"error":"invalid page message: this page already has a receive call waiting"})");
    h.app().emit("workspace-access", "ouvida");
    // The waiting call is answered by the next emit.
    EXPECT_EQ(reply_of(first)["value"][0]["payload"]["payload"], "ouvida");

    // The page is replaced: what was queued for it and its listeners are forgotten once the new page speaks.
    h.app().emit("workspace-access", "antes");
    ASSERT_TRUE(h.backend->sync([] {}));
    ASSERT_TRUE(h.backend->page_navigates("control", "moldura://localhost/index.html"));
    auto fresh = h.backend->page_sends("control", message("moldura:receive"));
    h.app().emit("workspace-access", "ninguém ouve");
    ASSERT_TRUE(h.backend->sync([] {}));
    // The fresh call gets neither "antes" nor "ninguém ouve". The old queue is gone, and so is the
    // old listener that would have heard the second emit.
    EXPECT_EQ(fresh.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    h.call("control", "plugin:event|listen", listen_payload(13));
    h.app().emit("workspace-access", "nova");
    auto value = reply_of(fresh)["value"];
    // The fresh page hears only its own new listener, handler 13.
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0]["callback"], 13);
    EXPECT_EQ(value[0]["payload"]["payload"], "nova");

    // A receive call still waiting for a replaced page is let go.
    auto waiting = h.backend->page_sends("control", message("moldura:receive"));
    ASSERT_TRUE(h.backend->page_navigates("control", "moldura://localhost/index.html"));
    auto newest = h.backend->page_sends("control", message("moldura:receive"));
    // The call from the replaced page is answered with an error. The new page's call keeps
    // waiting.
    EXPECT_EQ(reply_of(waiting)["error"], "invalid page message: the page that sent it is gone");
    EXPECT_EQ(newest.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

// The workspace's receive call is refused with the error for plugin:event|listen. That shows
// receiving is checked as the listen permission, here by the test's refusal of every workspace
// command.
TEST(PageBridge, OnlyAPageThatMayListenForEventsMayReceive)
{
    Builder builder;
    moldura::testing::also_refuse(builder, [](const Invoke& invoke) -> std::optional<std::string> {
        if (invoke.window_label == "workspace")
            return access_refused(invoke.command);
        return std::nullopt;
    });
    Harness h(std::move(builder), bridge_context({ window_options("control"), window_options("workspace") }));
    ASSERT_TRUE(h.has_window("workspace"));
    EXPECT_EQ(h.call("workspace", "moldura:receive"),
        R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
    auto control = h.backend->page_sends("control", message("moldura:receive"));
    // The control window, which is not refused, waits as usual.
    EXPECT_EQ(control.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

// Texts that are malformed or too large must all get ok false. The counter stays at zero, so no
// handler ran for any of them.
TEST(PageBridge, AMalformedMessageIsRefusedAndRunsNothing)
{
    std::atomic<int> handled = 0;
    Builder builder;
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        ++handled;
        invoke.responder.resolve(nullptr);
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));

    const std::pair<const char*, std::string> cases[] = {
        { "not JSON", "app_info" },
        { "not an object", R"(["app_info"])" },
        { "no command", R"({"payload":{}})" },
        { "a command that is no text", R"({"cmd":7,"payload":{}})" },
        { "no payload", R"({"cmd":"app_info"})" },
        { "a payload over 1 MiB", message("app_info", std::string(1024 * 1024, 'x')) },
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        auto reply = h.backend->page_sends("control", body);
        EXPECT_EQ(reply_of(reply)["ok"], false);
    }
    EXPECT_EQ(handled, 0);
}

// The message claims a url of its own. The handler must still see the URL the backend last
// navigated to.
TEST(PageBridge, TheCallersAddressIsTheEnginesNotThePages)
{
    std::string seen;
    Builder builder;
    builder.invoke_handler([&](const App&, Invoke& invoke) {
        seen = invoke.page_url;
        invoke.responder.resolve(nullptr);
        return true;
    });
    Harness h(std::move(builder));
    ASSERT_TRUE(h.has_window("control"));
    auto body
        = json { { "cmd", "app_info" }, { "payload", json::object() }, { "url", "moldura://localhost/x" } };
    h.backend->page_navigates("control", "https://elsewhere.test/page");
    auto reply = h.backend->page_sends("control", body.dump());
    // The reply is taken so the handler has run before seen is read.
    reply_of(reply);
    EXPECT_EQ(seen, "https://elsewhere.test/page");
}

// Two windows each listen for the same event. Events targeted at control reach only control's
// listener, whether they arrive before or after its receive call.
TEST(PageBridge, EventsReachTheListenersOfTheTargetedWindowsThroughTheReceiveCall)
{
    Harness h(Builder(),
        moldura::testing::context_allowing(
            { "plugin:event|listen" }, { window_options("control"), window_options("workspace") }));
    ASSERT_TRUE(h.has_window("workspace"));
    auto listen = [&](const char* label, std::uint32_t handler) {
        auto reply = h.backend->page_sends(label,
            message("plugin:event|listen",
                { { "event", "workspace-access" }, { "target", { { "kind", "Any" } } },
                    { "handler", handler } }));
        return reply_of(reply);
    };
    auto control_listener = listen("control", 11);
    ASSERT_TRUE(control_listener["value"].is_number());
    listen("workspace", 22);

    // Delivered before the page asks: kept until its next receive call.
    EXPECT_TRUE(h.app().emit_to("control", "workspace-access", "Primeira frase."));
    auto first = h.backend->page_sends("control", message("moldura:receive"));
    // A delivery holds the callback, which is the handler, and a payload made of the event name,
    // the listener id from the listen reply, and the emitted value.
    EXPECT_EQ(reply_of(first),
        (json { { "ok", true },
            { "value",
                json::array({ { { "callback", 11 },
                    { "payload",
                        { { "event", "workspace-access" }, { "id", control_listener["value"] },
                            { "payload", "Primeira frase." } } } } }) } }));

    // Asked before anything is delivered: the answer waits for the event.
    auto waiting = h.backend->page_sends("control", message("moldura:receive"));
    // Nothing is queued yet, so the call waits.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Emitted from another thread; the copy of the app is captured by value. The posted emit then
    // answers the waiting call.
    std::thread([app = h.app()] { app.emit_to("control", "workspace-access", "Segunda frase."); }).join();
    auto second = reply_of(waiting);
    ASSERT_EQ(second["value"].size(), 1u);
    EXPECT_EQ(second["value"][0]["payload"]["payload"], "Segunda frase.");

    // The workspace's listener heard neither.
    auto workspace = h.backend->page_sends("workspace", message("moldura:receive"));
    // The workspace waits 50 ms and gets nothing, since both emits targeted control.
    EXPECT_EQ(workspace.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
}

TEST(PageBridge, AChannelDeliversItsMessagesInOrderAndThenItsEnd)
{
    std::optional<Channel> channel;
    // The receive call needs a page that may listen for events.
    Builder builder;
    // Builds a Channel from the "onEvent" value and replies whether one was built.
    builder.invoke_handler([&](const App& app, Invoke& invoke) {
        channel = Channel::from(app, invoke, invoke.payload["onEvent"]);
        invoke.responder.resolve(channel.has_value());
        return true;
    });
    Harness h(std::move(builder), bridge_context());
    ASSERT_TRUE(h.has_window("control"));
    // A prefix with no digits, digits followed by other text, an eleven-digit id, and a number in
    // place of text must each fail to build a channel.
    for (auto bad :
        { json("__CHANNEL__:"), json("__CHANNEL__:12x"), json("__CHANNEL__:99999999999"), json(12) }) {
        auto reply = h.backend->page_sends("control", message("download", { { "onEvent", bad } }));
        EXPECT_EQ(reply_of(reply)["value"], false) << bad;
    }
    auto reply = h.backend->page_sends("control", message("download", { { "onEvent", "__CHANNEL__:77" } }));
    ASSERT_EQ(reply_of(reply)["value"], true);
    // Two messages and then the close must reach the page as three deliveries on callback 77.
    channel->send({ { "event", "Started" } });
    channel->send({ { "event", "Finished" } });
    channel->close();
    // Gives the loop a pass before the receive call, with a predicate that already holds.
    ASSERT_TRUE(h.backend->wait_until([] { return true; }));
    auto received = h.backend->page_sends("control", message("moldura:receive"));
    auto value = reply_of(received)["value"];
    // The indexes run 0, 1, 2 in send order. The last delivery carries "end" instead of a message.
    ASSERT_EQ(value.size(), 3u);
    EXPECT_EQ(value[0],
        (json { { "callback", 77 },
            { "payload", { { "index", 0 }, { "message", { { "event", "Started" } } } } } }));
    EXPECT_EQ(value[1]["payload"]["index"], 1);
    EXPECT_EQ(value[2]["payload"], (json { { "index", 2 }, { "end", true } }));
}

// A resource added by the app can be closed once from the page by its id. Closing the same id
// again returns the error "resource id invalid".
TEST(PageBridge, ResourcesAreClosedOnceByIdAndAnUnknownIdIsAnError)
{
    Harness h(Builder(), moldura::testing::context_allowing({ "plugin:resources|close" }));
    ASSERT_TRUE(h.has_window("control"));
    auto rid = h.app().add_resource(std::make_shared<int>(5));
    // The resource exists before the close, so the later check for its absence is meaningful.
    ASSERT_TRUE(h.app().resource(rid));
    auto closed = h.backend->page_sends("control", message("plugin:resources|close", { { "rid", rid } }));
    EXPECT_EQ(reply_of(closed)["ok"], true);
    EXPECT_FALSE(h.app().resource(rid));
    auto again = h.backend->page_sends("control", message("plugin:resources|close", { { "rid", rid } }));
    EXPECT_EQ(reply_of(again), (json { { "ok", false }, { "error", "resource id invalid" } }));
}

// One access case: a command and the exact error it should get, or an empty error when the call
// reaches the plugin.
struct AccessCase {
    const char* command;
    const char* error; // empty: reaches the plugin
};

// Permission data allows exit and restart_soon. A test check then refuses exit as well, and a
// second check that lets everything through cannot reopen restart. The counters show which calls
// reached the plugin and which calls the test's check saw.
TEST(PageBridge, ATestsOwnAccessCheckRefusesMoreThanThePermissionDataButNeverLess)
{
    std::atomic<int> reached = 0;
    Builder builder;
    builder.plugin(Plugin { "process",
        [&](const App&, std::string_view, Invoke& invoke) {
            ++reached;
            invoke.responder.resolve(nullptr);
            return true;
        },
        {}, {} });
    std::atomic<int> asked = 0;
    moldura::testing::also_refuse(builder, [&](const Invoke& invoke) -> std::optional<std::string> {
        ++asked;
        if (invoke.command == "plugin:process|exit")
            return "refused by the test";
        return std::nullopt;
    });
    // Lets everything through: it cannot open what the permission data keeps shut.
    moldura::testing::also_refuse(
        builder, [](const Invoke&) -> std::optional<std::string> { return std::nullopt; });
    Harness h(std::move(builder),
        moldura::testing::context_allowing({ "plugin:process|exit", "plugin:process|restart_soon" }));
    ASSERT_TRUE(h.has_window("control"));
    const AccessCase cases[] = {
        { "plugin:process|restart_soon", "" },
        { "plugin:process|exit", "refused by the test" },
        { "plugin:process|restart", "Command plugin:process|restart not allowed by ACL" },
        { "plugin:other|exit", "Command plugin:other|exit not allowed by ACL" },
    };
    int reaching = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto sent = h.backend->page_sends("control", message(c.command));
        auto reply = reply_of(sent);
        // A non-empty error means the call must be refused with exactly that text.
        if (*c.error) {
            EXPECT_EQ(reply, (json { { "ok", false }, { "error", c.error } }));
        } else {
            EXPECT_EQ(reply["ok"], true);
            ++reaching;
        }
        // After each case the plugin has been reached exactly as often as the cases that expect
        // success so far, so no refused call ran it.
        EXPECT_EQ(reached, reaching);
    }
    // Asked only for the calls the permission data let through.
    EXPECT_EQ(asked, 2);
}

// A Harness with no permission data refuses plugin commands, as the event listen call shows.
TEST(PageBridge, WithoutPermissionDataEveryPluginCommandIsRefused)
{
    Harness h { Builder() };
    ASSERT_TRUE(h.has_window("control"));
    EXPECT_EQ(h.call("control", "plugin:event|listen", { { "event", "x" }, { "handler", 1 } }),
        R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
}

TEST(ProcessPlugin, AnExitCodeThatIsNoThirtyTwoBitIntegerIsRefused)
{
    // A string, a fraction and 2^40 (1,099,511,627,776) are each refused. Each case builds its own
    // Harness.
    for (auto code : { json("0"), json(1.5), json(std::int64_t(1) << 40) }) {
        SCOPED_TRACE(code.dump());
        Builder builder;
        builder.plugin(process_plugin());
        Harness h(std::move(builder),
            moldura::testing::context_allowing({ "plugin:process|exit", "plugin:process|restart" }));
        ASSERT_TRUE(h.has_window("control"));
        EXPECT_EQ(h.call("control", "plugin:process|exit", { { "code", code } }),
            R"({"ok":false,"error":"exit needs a 32-bit integer code"})");
        // The refused exit leaves the window open.
        EXPECT_TRUE(h.app().window("control").has_value());
    }
}

// Restart asks to exit with RESTART_EXIT_CODE, and exit asks with its own code. Each case checks
// the code the harness records.
TEST(ProcessPlugin, RestartAndExitBecomeExitRequestsWithTheirCodes)
{
    const std::pair<std::string, int> cases[] = {
        { message("plugin:process|restart"), RESTART_EXIT_CODE },
        { message("plugin:process|exit", { { "code", 4 } }), 4 },
    };
    for (const auto& [body, code] : cases) {
        SCOPED_TRACE(body);
        Builder builder;
        builder.plugin(process_plugin());
        Harness h(std::move(builder),
            moldura::testing::context_allowing({ "plugin:process|exit", "plugin:process|restart" }));
        ASSERT_TRUE(h.has_window("control"));
        auto reply = h.backend->page_sends("control", body);
        EXPECT_EQ(reply_of(reply)["ok"], true);
        // exit_code() returns the code of the exit request the call made.
        EXPECT_EQ(h.exit_code(), code);
    }
}
