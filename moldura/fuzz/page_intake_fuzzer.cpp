// libFuzzer target of the page message intake. Arbitrary bytes are read as a page's message; the reading must
// never crash, and whatever it accepts must keep to the limits: no more than the size limit, well-formed
// UTF-8 without a leading byte-order mark or any NUL, no deeper than the depth limit, the call that the JSON
// library's own reading of the text finds (and none where it finds none), and a call that reads back to
// itself once written out again. Every input is also a reply, which the bridge's check must take
// or refuse as the JSON library does. An input that begins with "RR" is also repeated past the size
// limit, which it must refuse.

#include <moldura/page_intake.hpp>
#include <moldura/utf8.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

[[noreturn]] void fail(const char* what, std::string_view text)
{
    std::fprintf(
        stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data());
    std::abort();
}

// Levels of arrays and objects, counted without recursion.
std::size_t depth_of(const json& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending { { &root, 1 } };
    while (!pending.empty()) {
        auto [value, level] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, level);
        for (const auto& child : *value)
            pending.emplace_back(&child, level + 1);
    }
    return deepest;
}

// The call the JSON library's own reading of the whole text finds, where the text keeps to the limits the
// reading checks before it.
std::optional<moldura::PageCall> library_call(std::string_view text)
{
    if (text.size() > moldura::MAX_PAGE_MESSAGE_BYTES || !moldura::is_utf8(text)
        || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || depth_of(parsed) > moldura::MAX_PAGE_MESSAGE_DEPTH)
        return std::nullopt;
    auto cmd = parsed.find("cmd");
    auto payload = parsed.find("payload");
    if (cmd == parsed.end() || !cmd->is_string() || payload == parsed.end())
        return std::nullopt;
    return moldura::PageCall { cmd->get<std::string>(), *payload };
}

void check(std::string_view text)
{
    // The bridge's check of a host's reply reads as the JSON library does.
    if (moldura::is_json_text(text) != json::accept(text))
        fail("the reply check and the JSON library disagree", text);
    auto reading = moldura::read_page_message(text);
    const auto& call = reading.call;
    // Read as the library reads it, whichever way the reading took.
    auto expected = library_call(text);
    if (call.has_value() != expected.has_value())
        fail(call ? "a call the JSON library does not find" : "refused a call the JSON library finds", text);
    if (call && (call->command != expected->command || call->payload != expected->payload))
        fail("a call other than the JSON library's", text);
    if (!call) {
        if (!reading.refusal.starts_with("invalid page message: "))
            fail("a refusal of another kind", reading.refusal);
        return;
    }
    if (text.size() > moldura::MAX_PAGE_MESSAGE_BYTES)
        fail("accepted past the size limit", text);
    if (text.starts_with("\xEF\xBB\xBF"))
        fail("accepted a byte-order mark", text);
    // JSON has no raw NUL; one taken for the end of the text would hide what follows it.
    if (text.find('\0') != std::string_view::npos)
        fail("accepted a NUL", text);
    // The message is an object holding the payload: one level more than the payload's own.
    if (depth_of(call->payload) + 1 > moldura::MAX_PAGE_MESSAGE_DEPTH)
        fail("accepted past the depth limit", text);
    auto again
        = moldura::read_page_message(json { { "cmd", call->command }, { "payload", call->payload } }.dump())
              .call;
    if (!again)
        fail("an accepted call does not read back", text);
    if (again->command != call->command || again->payload != call->payload)
        fail("an accepted call reads back to another", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (bytes.starts_with("RR")) {
        std::string repeated;
        while (repeated.size() <= moldura::MAX_PAGE_MESSAGE_BYTES)
            repeated += bytes;
        if (moldura::read_page_message(repeated).call)
            fail("accepted a repeated input past the size limit", bytes);
    }
    return 0;
}
