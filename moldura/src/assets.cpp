/*
 * Serves the program's packed assets by key, each stored as one compressed brotli stream.
 * serve_asset looks the path up, unpacks it, picks a content type from the key's suffix and, for
 * HTML only, adds a Content-Security-Policy header. That header is the given policy extended by
 * the global hashes and the page's own. Extending parses the policy into directives and adds each
 * hash to script-src or style-src, creating the directive from default-src when it is absent, then
 * writes the policy back out. A missing key, or one that does not unpack, gets a 404 page with the
 * policy unchanged.
 */
#include <moldura/assets.hpp>

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <utility>

namespace moldura {

namespace {

struct DecoderDeleter {
    // Lets the unique pointer free the decoder on every return path of unpack.
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One complete stream and nothing after it; anything else does not unpack.
std::optional<std::string> unpack(std::span<const unsigned char> stream)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::string out;
    // The output comes in 16 KiB rounds; each round appends whatever the decoder wrote into the
    // buffer.
    std::uint8_t buffer[16384];
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        auto result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the result is checked, so the final round's output is kept on success.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            break;
        // The whole stream is given at once, so needing more input means a truncated stream and
        // fails here, like any decoder error.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt;
    }
    // Bytes left after a complete stream make the asset fail to unpack.
    if (available_in != 0)
        return std::nullopt;
    return out;
}

std::string_view trim(std::string_view text)
{
    // The cast avoids passing a negative char to isspace.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b)
{
    // An ASCII case-insensitive compare; names of different lengths never match.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy)
{
    std::vector<Directive> directives;
    // Splits on ';' and skips empty pieces, so "default-src 'self';; img-src *;" gives two
    // directives. In each piece the first word is the name and the rest are sources.
    while (!policy.empty()) {
        auto end = policy.find(';');
        auto text = trim(policy.substr(0, end));
        policy = end == std::string_view::npos ? std::string_view {} : policy.substr(end + 1);
        if (text.empty())
            continue;
        Directive directive;
        while (!text.empty()) {
            auto space = std::ranges::find_if(
                text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
            // With no whitespace left, space is the end and the word is the rest of the text.
            auto word = text.substr(0, static_cast<std::size_t>(space - text.begin()));
            if (directive.name.empty())
                directive.name = word;
            else
                directive.sources.emplace_back(word);
            // The trim drops the whole run of whitespace between words.
            text = trim(text.substr(word.size()));
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

std::string write_policy(const std::vector<Directive>& directives)
{
    // Writes "; " between directives and one space between words, so the output's spacing is
    // normalized. A directive without sources is written as its name alone.
    std::string text;
    for (const auto& directive : directives) {
        if (!text.empty())
            text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources)
            text += ' ' + source;
    }
    return text;
}

Directive* find_directive(std::vector<Directive>& directives, std::string_view name)
{
    // The first directive whose name matches case-insensitively.
    auto it = std::ranges::find_if(directives, [&](const Directive& d) { return same_name(d.name, name); });
    return it == directives.end() ? nullptr : &*it;
}

// A policy without the directive falls back to default-src for it; the new directive starts from those
// sources so that adding a hash only ever allows more, never less.
Directive& directive_for(std::vector<Directive>& directives, std::string_view name)
{
    if (auto* found = find_directive(directives, name))
        return *found;
    // Under "default-src 'self'", a script hash gives "script-src 'self' <hash>". 'none' is not
    // copied, because add_source would remove it anyway.
    Directive created { std::string(name), {} };
    if (auto* fallback = find_directive(directives, "default-src"))
        std::ranges::copy_if(fallback->sources, std::back_inserter(created.sources),
            [](const std::string& source) { return !same_name(source, "'none'"); });
    directives.push_back(std::move(created));
    return directives.back();
}

void add_source(Directive& directive, const std::string& source)
{
    // 'none' alone forbids everything; beside a hash it would make the list invalid.
    std::erase_if(directive.sources, [](const std::string& s) { return same_name(s, "'none'"); });
    // A hash that is already listed is not added a second time.
    if (std::ranges::find(directive.sources, source) == directive.sources.end())
        directive.sources.push_back(source);
}

constexpr std::string_view not_found_page
    = "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>404</title></head>"
      "<body>404</body></html>";

} // namespace

AssetSource::AssetSource(
    std::vector<PackedAsset> assets, std::vector<CspHash> global_hashes, std::vector<PageHashes> pages)
    : assets_(std::move(assets))
    , global_(std::move(global_hashes))
    , pages_(std::move(pages))
{
}

std::optional<std::string> AssetSource::get(std::string_view key) const
{
    auto it = std::ranges::find(assets_, key, &PackedAsset::key);
    if (it == assets_.end())
        return std::nullopt;
    // nullopt both for an unknown key and for a stream that does not unpack; serve_asset answers
    // 404 to either.
    return unpack(it->brotli);
}

std::vector<std::string_view> AssetSource::keys() const
{
    std::vector<std::string_view> keys;
    keys.reserve(assets_.size());
    std::ranges::transform(assets_, std::back_inserter(keys), &PackedAsset::key);
    return keys;
}

std::vector<CspHash> AssetSource::hashes(std::string_view key) const
{
    // Global hashes come first, then the page's own; add_source removes any that repeat.
    std::vector<CspHash> hashes = global_;
    auto page = std::ranges::find(pages_, key, &PageHashes::key);
    if (page != pages_.end())
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    return hashes;
}

std::string_view content_type_for(std::string_view key)
{
    // Only exact, case-sensitive suffixes count: "page.HTML" becomes application/octet-stream and
    // gets no policy header.
    if (key.ends_with(".html"))
        return "text/html";
    if (key.ends_with(".js"))
        return "text/javascript";
    if (key.ends_with(".css"))
        return "text/css";
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<CspHash>& hashes)
{
    // Without hashes the policy is returned as given, with its own spacing; otherwise it comes
    // back normalized by write_policy.
    if (hashes.empty())
        return std::string(policy);
    auto directives = parse_policy(policy);
    for (const auto& hash : hashes) {
        // Any kind other than Script goes to style-src.
        auto name = hash.kind == CspHash::Kind::Script ? "script-src" : "style-src";
        add_source(directive_for(directives, name), hash.source);
    }
    return write_policy(directives);
}

AssetResponse serve_asset(const AssetSource& source, std::string_view policy, std::string_view path)
{
    auto body = source.get(path);
    if (!body) {
        // The 404 page carries the policy without any hashes.
        return AssetResponse { .status = 404,
            .content_type = "text/html",
            .headers = { { "Content-Security-Policy", std::string(policy) } },
            .body = std::string(not_found_page) };
    }

    AssetResponse response { .status = 200,
        .content_type = std::string(content_type_for(path)),
        .headers = {},
        .body = std::move(*body) };
    // Only an HTML body gets the header; other types go out with no headers.
    if (response.content_type == "text/html")
        response.headers.emplace_back(
            "Content-Security-Policy", policy_with_hashes(policy, source.hashes(path)));
    return response;
}

} // namespace moldura
