/*
 * Turns an update manifest's JSON body into a Release. parse_manifest demands a JSON object,
 * version_of reads its "version" text, and release_of reads the notes, the date, and the
 * platform's package URL and signature, keeping the whole object as raw_json. check_manifest stops
 * after the version when it is not newer than the running one, while read_manifest always reads
 * everything. Each failure is one sentence from the updater messages, and the first step that
 * fails decides which one. describe shapes an Update into the page's JSON answer, using null for
 * an absent date or absent notes.
 */
#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <algorithm>

namespace moldura::updater {

// Only one leading lowercase "v" is dropped before the semantic-version parse, so "v1.2.3" and
// "1.2.3" read alike, while "vv1.2.3" still fails.
std::expected<SemanticVersion, std::string> parse_release_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    auto version = SemanticVersion::parse(text);
    if (!version)
        return std::unexpected(std::string(messages::manifest_version_invalid));
    return version;
}

namespace {

// Reads fixed-width decimal fields of a date-time from left to right.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : text_(text)
    {
    }

    // Reads exactly `digits` characters as a decimal number and consumes them only on success. If
    // fewer characters are left, or any of them is not a digit, the text is untouched and the
    // result is nothing. For example, "07:" read with 2 gives 7 and leaves ":".
    std::optional<int> number(std::size_t digits)
    {
        if (text_.size() < digits)
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            char c = text_[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        text_.remove_prefix(digits);
        return value;
    }

    bool take(char expected)
    {
        if (text_.empty() || text_.front() != expected)
            return false;
        text_.remove_prefix(1);
        return true;
    }

    bool take_either(char lower, char upper) { return take(lower) || take(upper); }

    // Consumes a run of digits of any length, as in a fraction. find_first_not_of gives npos when
    // every remaining character is a digit, hence the min with the size. Returns false when no
    // digit was there.
    bool take_digits()
    {
        auto count = std::min(text_.find_first_not_of("0123456789"), text_.size());
        text_.remove_prefix(count);
        return count > 0;
    }

    bool at_end() const { return text_.empty(); }

private:
    std::string_view text_;
};

// The month must already be in 1..12, because it indexes the table. February gets 29 days in a
// year divisible by 4 but not by 100, or in a year divisible by 400.
int days_in_month(int year, int month)
{
    constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool in_range(std::optional<int> value, int low, int high)
{
    return value && *value >= low && *value <= high;
}

// RFC 3339's date-time: full-date "T" full-time, the offset "Z" or "+hh:mm" / "-hh:mm"; a leap second (60) is
// allowed.
bool is_rfc3339_date_time(std::string_view text)
{
    Scanner scan(text);
    auto year = scan.number(4);
    if (!year || !scan.take('-'))
        return false;
    auto month = scan.number(2);
    if (!in_range(month, 1, 12) || !scan.take('-'))
        return false;
    auto day = scan.number(2);
    // days_in_month is reached only once the month has passed its range check, because || stops at
    // the first failure.
    if (!in_range(day, 1, days_in_month(*year, *month)) || !scan.take_either('T', 't'))
        return false;
    if (!in_range(scan.number(2), 0, 23) || !scan.take(':') || !in_range(scan.number(2), 0, 59)
        || !scan.take(':') || !in_range(scan.number(2), 0, 60))
        return false;
    // A fraction is optional, but a dot must be followed by at least one digit.
    if (scan.take('.') && !scan.take_digits())
        return false;
    // After "Z" nothing may follow. Otherwise the offset must be a sign, then hh:mm, and the text
    // must end right after it.
    if (scan.take_either('Z', 'z'))
        return scan.at_end();
    if (!scan.take('+') && !scan.take('-'))
        return false;
    return in_range(scan.number(2), 0, 23) && scan.take(':') && in_range(scan.number(2), 0, 59)
        && scan.at_end();
}

// An optional text member: absent and null are the same; anything else than a text is an error.
std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::ordered_json& object, const char* name)
{
    auto member = object.find(name);
    if (member == object.end() || member->is_null())
        return std::nullopt;
    if (!member->is_string())
        return std::unexpected(std::string(messages::manifest_invalid));
    return member->get<std::string>();
}

// The package of a manifest: the entry of the platform under `platforms`, or `url` and `signature` at the
// top.
std::expected<const nlohmann::ordered_json*, std::string> package_of(
    const nlohmann::ordered_json& manifest, Platform platform)
{
    // Without a "platforms" member the manifest itself is the package, as long as it has a "url".
    // That member's type is checked later, in release_of.
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) {
        if (!manifest.contains("url"))
            return std::unexpected(std::string(messages::manifest_platform_missing));
        return &manifest;
    }
    if (!platforms->is_object())
        return std::unexpected(std::string(messages::manifest_invalid));
    auto package = platforms->find(platform.key());
    if (package == platforms->end())
        return std::unexpected(std::string(messages::manifest_platform_missing));
    if (!package->is_object())
        return std::unexpected(std::string(messages::manifest_invalid));
    return &*package;
}

std::expected<nlohmann::ordered_json, std::string> parse_manifest(std::string_view body)
{
    // With exceptions off, nlohmann returns a discarded value for malformed JSON instead of
    // throwing. Valid JSON that is not an object, such as an array or a number, is refused as
    // well.
    auto manifest = nlohmann::ordered_json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return std::unexpected(std::string(messages::manifest_invalid));
    return manifest;
}

std::expected<SemanticVersion, std::string> version_of(const nlohmann::ordered_json& manifest)
{
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string())
        return std::unexpected(std::string(messages::manifest_invalid));
    return parse_release_version(version->get_ref<const std::string&>());
}

// The rest of the release, once its version is known.
std::expected<Release, std::string> release_of(
    nlohmann::ordered_json manifest, SemanticVersion version, Platform platform)
{
    Release release;
    release.version = std::move(version);

    auto notes = optional_text(manifest, "notes");
    if (!notes)
        return std::unexpected(notes.error());
    release.notes = std::move(*notes);

    // pub_date is optional, but a present one must be an RFC 3339 date-time; any other text
    // refuses the whole release.
    auto pub_date = optional_text(manifest, "pub_date");
    if (!pub_date)
        return std::unexpected(pub_date.error());
    if (*pub_date && !is_rfc3339_date_time(**pub_date))
        return std::unexpected(std::string(messages::manifest_date_invalid));
    release.pub_date = std::move(*pub_date);

    auto package = package_of(manifest, platform);
    if (!package)
        return std::unexpected(package.error());
    auto url = (*package)->find("url");
    if (url == (*package)->end() || !url->is_string())
        return std::unexpected(std::string(messages::package_url_invalid));
    // Only an https URL is accepted for the package; a parse failure and any other scheme get the
    // same refusal.
    auto parsed_url = Url::parse(url->get_ref<const std::string&>());
    if (!parsed_url || parsed_url->scheme() != "https")
        return std::unexpected(std::string(messages::package_url_invalid));
    release.url = std::move(*parsed_url);
    auto signature = (*package)->find("signature");
    // A missing, non-text or empty signature is refused here; its content is not examined.
    if (signature == (*package)->end() || !signature->is_string()
        || signature->get_ref<const std::string&>().empty())
        return std::unexpected(std::string(messages::package_signature_missing));
    release.signature = signature->get<std::string>();

    // The package pointer from package_of points into `manifest`, so this move must stay after the
    // url and signature have been read.
    release.raw_json = std::move(manifest);
    return release;
}

} // namespace

std::expected<Release, std::string> read_manifest(std::string_view body, Platform platform)
{
    // Unlike check_manifest, this reads the release whatever its version, so a missing platform
    // entry fails even for an older release.
    auto manifest = parse_manifest(body);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto version = version_of(*manifest);
    if (!version)
        return std::unexpected(version.error());
    return release_of(std::move(*manifest), std::move(*version), platform);
}

// A manifest that offers nothing newer is not read further: what it lacks for this platform does not matter.
std::expected<std::optional<Update>, std::string> check_manifest(
    std::string_view body, const SemanticVersion& current_version, Platform platform)
{
    auto manifest = parse_manifest(body);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto version = version_of(*manifest);
    if (!version)
        return std::unexpected(version.error());
    // An equal or older version both count as nothing newer; only a strictly greater version goes
    // on to release_of.
    if (!(*version > current_version))
        return std::nullopt;
    auto release = release_of(std::move(*manifest), std::move(*version), platform);
    if (!release)
        return std::unexpected(release.error());
    return Update { current_version, std::move(*release) };
}

nlohmann::ordered_json describe(const Update& update)
{
    const auto& release = update.release;
    // Keys come in this order. An absent date or absent notes become JSON null rather than being
    // left out, and rawJson carries the whole manifest object.
    return {
        { "currentVersion", update.current_version.to_string() },
        { "version", release.version.to_string() },
        { "date",
            release.pub_date ? nlohmann::ordered_json(*release.pub_date) : nlohmann::ordered_json(nullptr) },
        { "body", release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json(nullptr) },
        { "rawJson", release.raw_json },
    };
}

} // namespace moldura::updater
