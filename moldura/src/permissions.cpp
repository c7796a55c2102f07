/*
 * Glob matching and access checks for commands. GlobPattern::compile turns a UTF-8 pattern into
 * literal, any-one, any-run and class tokens, and matches walks them over the text's code points,
 * backtracking only to the last star. builtin_manifest builds allow- and deny- entries for a list
 * of commands; full_command_name qualifies a command by its plugin; build_command_table compiles
 * pattern strings into ResolvedEntry lists. check_access refuses a request when any matching
 * denial exists, then returns the granted entries that fit its origin and its window or web view.
 * An empty list refuses plugin commands and, when check_app_commands is set, every command except
 * CHANNEL_FETCH_COMMAND.
 */
#include <moldura/expected.hpp>
#include <moldura/permissions.hpp>
#include <moldura/utf8.hpp>

#include <algorithm>
#include <ranges>
#include <utility>

namespace moldura {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view core_prefix = "core:";

// The code point that starts at `at`, which moves past it; none for a malformed sequence, and `at` stays.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at)
{
    Utf8Sequence sequence = first_utf8_sequence(text.substr(at));
    if (sequence.code_point)
        at += sequence.length;
    return sequence.code_point;
}

// A label is matched whatever its bytes: a byte that is not UTF-8 becomes a lone surrogate, which no pattern
// names, so it is matched only by `?`, `*` or a negated class.
std::vector<char32_t> code_points_of(std::string_view text)
{
    std::vector<char32_t> points;
    points.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (auto point = next_code_point(text, at)) {
            points.push_back(*point);
        } else {
            // Each undecodable byte takes one byte and maps into its own value, e.g. byte 0xFF
            // becomes 0xDCFF, and decoding resumes at the next byte.
            points.push_back(0xDC00 + static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    return points;
}

// e.g. "read_file" becomes "read-file".
std::string hyphenated(std::string_view command)
{
    std::string text(command);
    std::ranges::replace(text, '_', '-');
    return text;
}

std::expected<std::vector<GlobPattern>, std::string> compile_patterns(
    std::span<const std::string_view> patterns)
{
    std::vector<GlobPattern> compiled;
    for (auto pattern : patterns) {
        auto glob = GlobPattern::compile(pattern);
        if (!glob)
            return failure_of(glob);
        compiled.push_back(std::move(*glob));
    }
    return compiled;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text)
{
    return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(text); });
}

bool origin_matches(const ResolvedEntry& entry, const AccessRequest& request)
{
    // For a local origin, remote_urls are ignored and only the entry's local flag decides.
    if (request.local_origin)
        return entry.local;
    return any_matches(entry.remote_urls, request.url);
}

} // namespace

std::string access_refused(std::string_view command)
{
    // The text around the first {} is kept, with the command put in its place.
    auto braces = ACCESS_REFUSED_FORMAT.find("{}");
    return std::string(ACCESS_REFUSED_FORMAT.substr(0, braces)) + std::string(command)
        + std::string(ACCESS_REFUSED_FORMAT.substr(braces + 2));
}

bool GlobPattern::Token::accepts(char32_t c) const
{
    switch (kind) {
    case Kind::Literal:
        return c == literal;
    case Kind::AnyOne:
        return true;
    case Kind::Class:
        // Comparing with negated flips the outcome: in a negated class, a character that falls in
        // no range is accepted.
        return std::ranges::any_of(ranges, [c](const Range& r) { return r.first <= c && c <= r.last; })
            != negated;
    case Kind::AnyRun:
        // A star is handled by matches itself, never through accepts.
        break;
    }
    return false;
}

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern)
{
    auto invalid = [&](std::string_view why) {
        return std::unexpected("the pattern \"" + std::string(pattern) + "\" " + std::string(why));
    };
    std::vector<char32_t> points;
    // Unlike a label being matched, a pattern with any invalid byte is refused as a whole.
    for (std::size_t at = 0; at < pattern.size();) {
        auto point = next_code_point(pattern, at);
        if (!point)
            return invalid("is not UTF-8");
        points.push_back(*point);
    }

    GlobPattern glob;
    glob.text_ = std::string(pattern);
    for (std::size_t i = 0; i < points.size(); ++i) {
        char32_t c = points[i];
        if (c == U'*') {
            // A run of stars is one star.
            if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun)
                glob.tokens_.push_back(Token { .kind = Token::Kind::AnyRun });
        } else if (c == U'?') {
            glob.tokens_.push_back(Token { .kind = Token::Kind::AnyOne });
        } else if (c == U'[') {
            Token token { .kind = Token::Kind::Class };
            // "[a-c]" gives the range a..c and "[a-]" gives a and - singly, because a - followed
            // by ] is not a range; in "[]]" the first ] is a member.
            std::size_t j = i + 1;
            if (j < points.size() && points[j] == U'!') {
                token.negated = true;
                ++j;
            }
            // A `]` right after the opening (or after `!`) belongs to the class.
            bool first = true;
            for (; j < points.size() && (first || points[j] != U']'); first = false) {
                char32_t low = points[j];
                if (j + 2 < points.size() && points[j + 1] == U'-' && points[j + 2] != U']') {
                    char32_t high = points[j + 2];
                    if (high < low)
                        return invalid("has a reversed range");
                    token.ranges.push_back({ low, high });
                    j += 3;
                } else {
                    token.ranges.push_back({ low, low });
                    ++j;
                }
            }
            // The loop stops either on the closing ] or at the end; only the end is an error. i =
            // j leaves i on the ], which the outer ++i steps past.
            if (j >= points.size())
                return invalid("has an unclosed character class");
            glob.tokens_.push_back(std::move(token));
            i = j;
        } else {
            glob.tokens_.push_back(Token { .kind = Token::Kind::Literal, .literal = c });
        }
    }
    return glob;
}

bool GlobPattern::matches(std::string_view text) const
{
    auto points = code_points_of(text);
    std::size_t p = 0;
    std::size_t t = 0;
    // Where the last star was and how much of the text it has taken; every other token takes one character,
    // so giving the last star one more character is the only backtracking needed.
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    // Trace for "a*c" on "abc": a matches; the star is recorded with star_text 1; b fails against
    // c, so the star takes b, leaving p 2 and t 2; c then matches and p ends at 3.
    while (t < points.size()) {
        if (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun) {
            star = p++;
            star_text = t;
        } else if (p < tokens_.size() && tokens_[p].accepts(points[t])) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" matches "ab".
    while (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun)
        ++p;
    return p == tokens_.size();
}

const PermissionEntry* PermissionManifest::entry(std::string_view identifier) const
{
    auto found = entries.find(identifier);
    return found == entries.end() ? nullptr : &found->second;
}

// For "read_file" this adds entries "allow-read-file", allowing "read_file", and "deny-read-file",
// denying it; with emplace, the first of two equal names is kept.
PermissionManifest builtin_manifest(std::string_view key, std::span<const std::string_view> commands,
    std::span<const std::string_view> default_set)
{
    PermissionManifest manifest;
    manifest.key = std::string(key);
    for (auto command : commands) {
        manifest.commands.emplace_back(command);
        auto allow = "allow-" + hyphenated(command);
        auto deny = "deny-" + hyphenated(command);
        manifest.entries.emplace(allow, PermissionEntry { allow, { std::string(command) }, {} });
        manifest.entries.emplace(deny, PermissionEntry { deny, {}, { std::string(command) } });
    }
    manifest.default_set = PermissionSet { "default", "", { default_set.begin(), default_set.end() } };
    return manifest;
}

std::optional<PermissionReference> PermissionReference::parse(std::string_view text)
{
    // The split is at the last colon, so the name never contains one; an empty plugin or name is
    // refused.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    return PermissionReference { std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)) };
}

// e.g. key "core:event" and command "emit" give "plugin:event|emit"; key "fs" gives
// "plugin:fs|emit".
std::string full_command_name(std::string_view plugin_key, std::string_view command)
{
    if (plugin_key.starts_with(core_prefix))
        plugin_key.remove_prefix(core_prefix.size());
    return std::string(plugin_prefix) + std::string(plugin_key) + '|' + std::string(command);
}

std::expected<CommandTable, std::string> build_command_table(std::span<const ResolvedCommandData> commands)
{
    CommandTable table;
    for (const auto& command : commands) {
        // operator[] creates the command even when it has no entries, and a repeated command
        // appends to the entries already present.
        auto& entries = table[std::string(command.command)];
        for (const auto& data : command.entries) {
            auto remote = compile_patterns(data.remote_urls);
            auto windows = compile_patterns(data.windows);
            auto webviews = compile_patterns(data.webviews);
            for (auto* compiled : { &remote, &windows, &webviews }) {
                if (!*compiled)
                    return std::unexpected(std::string(command.command) + ": " + compiled->error());
            }
            entries.push_back(ResolvedEntry { .local = data.local,
                .remote_urls = std::move(*remote),
                .windows = std::move(*windows),
                .webviews = std::move(*webviews) });
        }
    }
    return table;
}

const PermissionManifest* PermissionData::manifest(std::string_view key) const
{
    auto found = manifests.find(key);
    return found == manifests.end() ? nullptr : &found->second;
}

std::expected<std::vector<const ResolvedEntry*>, std::string> check_access(
    const PermissionData& data, const AccessRequest& request)
{
    // Denials are checked first and win over any grant; a denial needs only its origin to match,
    // not a window or web view.
    if (auto denied = data.denied.find(request.command); denied != data.denied.end()) {
        bool refused = std::ranges::any_of(
            denied->second, [&](const ResolvedEntry& entry) { return origin_matches(entry, request); });
        if (refused)
            return std::unexpected(access_refused(request.command));
    }

    std::vector<const ResolvedEntry*> kept;
    if (auto granted = data.resolved.find(request.command); granted != data.resolved.end()) {
        for (const auto& entry : granted->second) {
            // A grant needs its origin to match and also either a web view or a window pattern to
            // match.
            if (origin_matches(entry, request)
                && (any_matches(entry.webviews, request.webview)
                    || any_matches(entry.windows, request.window)))
                kept.push_back(&entry);
        }
    }

    // A command without the plugin prefix passes with an empty list unless check_app_commands is
    // set; CHANNEL_FETCH_COMMAND always passes. Success may therefore carry no entries.
    bool needs_entry = request.command.starts_with(plugin_prefix) || data.check_app_commands;
    if (needs_entry && kept.empty() && request.command != CHANNEL_FETCH_COMMAND)
        return std::unexpected(access_refused(request.command));
    return kept;
}

} // namespace moldura
