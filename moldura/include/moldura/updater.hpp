#pragma once

// The updater's foundations: its settings, the manifest address, the manifest and the decision whether it
// offers an update, the minisign signature of a package, and the hand-over to the new version. Every failure
// is one of the sentences of updater_messages.hpp.

#include <moldura/context.hpp>
#include <moldura/updater_minisign.hpp>
#include <moldura/updater_windows.hpp>
#include <moldura/url.hpp>

#include <nlohmann/json.hpp>

#include <sodium.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::updater {

// A release's version as manifests write it: a semantic version, with or without a "v" in front.
std::expected<SemanticVersion, std::string> parse_release_version(std::string_view);

// The system a manifest's package must be made for.
struct Platform {
    std::string_view target; // "linux", "windows"
    std::string_view arch; // "x86_64", "aarch64", ...

    // "<target>-<arch>", the key of the package in a manifest's `platforms`.
    std::string key() const;
};

Platform running_platform();

struct EndpointValues {
    Platform platform;
    SemanticVersion current_version;
    std::string_view bundle_type;
};

// The template with {{target}}, {{arch}}, {{current_version}} and {{bundle_type}} filled in; anything but an
// https URL is refused.
std::expected<Url, std::string> endpoint_url(std::string_view endpoint_template, const EndpointValues&);

// What a manifest offers for one platform.
struct Release {
    SemanticVersion version;
    std::optional<std::string> notes;
    // RFC 3339, as the manifest writes it.
    std::optional<std::string> pub_date;
    Url url;
    // The minisign signature file, as the manifest carries it (its text, or the base64 of its text).
    std::string signature;
    nlohmann::ordered_json raw_json;
};

std::expected<Release, std::string> read_manifest(std::string_view body, Platform);

struct Update {
    SemanticVersion current_version;
    Release release;
};

// An update only when the manifest's version takes precedence over the current one.
std::expected<std::optional<Update>, std::string> check_manifest(
    std::string_view body, const SemanticVersion& current_version, Platform);

// What the page reads of an update: `currentVersion`, `version`, `date`, `body` and `rawJson` (the plugin
// adds the resource id).
nlohmann::ordered_json describe(const Update&);

// minisign's public key file, the base64 of its text (as the configuration carries it), or its key line
// alone.
std::expected<minisign::PublicKey, std::string> read_public_key(std::string_view text);

// A minisign signature file, or the base64 of its text (as a manifest carries it).
std::expected<minisign::Signature, std::string> read_signature(std::string_view text);

// A file fed in pieces, checked against a signature once it has all arrived. A prehashed ("ED") signature
// needs only the running digest; a plain ("Ed") one signs the file itself, so its bytes are kept until the
// end, up to a limit.
class SignatureVerifier {
public:
    static constexpr std::size_t default_plain_limit = 64 * 1024 * 1024;

    // Refuses at once what needs no byte of the file: a signature of another key, and a trusted comment or
    // signature that the key's global signature does not cover.
    static std::expected<SignatureVerifier, std::string> start(const minisign::PublicKey&,
        const minisign::Signature&, std::size_t plain_limit = default_plain_limit);

    std::expected<void, std::string> update(std::string_view piece);
    // Whether the file that was fed in is the one that was signed. Called once.
    std::expected<void, std::string> finish();

private:
    SignatureVerifier(const minisign::PublicKey&, const minisign::Signature&, std::size_t plain_limit);

    minisign::PublicKey key_;
    minisign::Signature signature_;
    std::size_t plain_limit_;
    crypto_generichash_state digest_ {};
    std::string plain_file_;
};

// The same for a file held whole.
std::expected<void, std::string> verify_signature(
    const minisign::PublicKey&, const minisign::Signature&, std::string_view file);

// The largest package the updater takes, and so the largest file either form of signature is checked over.
inline constexpr std::size_t default_package_limit = std::size_t(256) << 20;

// The same for the open file `fd`, read from its start once: a prehashed signature's file in pieces, a plain
// one's mapped into memory rather than copied. A file over `limit` bytes is refused as too large.
std::expected<void, std::string> verify_file(const minisign::PublicKey&, const minisign::Signature&, int fd,
    std::size_t limit = default_package_limit);

// A private file that a package is written into beside the file an installation puts in place, under the
// hidden name ".<name>.update-XXXXXX", created exclusively with access for its owner alone. It is locked for
// as long as it is open, which tells it from what an earlier run left behind. Removed when dropped, unless it
// was put in place.
class StagedFile {
public:
    // Fails with nothing but the system's error number; the caller knows which sentence it means.
    static std::expected<std::unique_ptr<StagedFile>, int> create_beside(
        const std::filesystem::path& destination);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_; }
    // Written at the end of the file; false when not all of it could be.
    bool append(std::string_view bytes);
    // Given `mode`, flushed and renamed over `target`, which must lie in the same folder. Once only: a file
    // put in place, or one whose rename failed, is no longer this one's. A failed flush of the folder after
    // the rename changes nothing of that: the file is in place, and the failure goes to the error output.
    std::expected<void, int> put_in_place(const std::filesystem::path& target, unsigned mode);

private:
    StagedFile(std::filesystem::path path, int fd)
        : path_(std::move(path))
        , fd_(fd)
    {
    }
    void remove();

    std::filesystem::path path_;
    int fd_;
    bool done_ = false;
    std::mutex mutex_; // one install of the file at a time
};

// Removes the staged files beside `destination` that no running program holds: what a run that ended half-way
// left. Gives how many it removed.
std::size_t remove_leftover_staged_files(const std::filesystem::path& destination);

// The running program's own file, links resolved.
std::expected<std::filesystem::path, std::string> running_program_file();

// Replaces the program file by the package, atomically: the new file is written beside it, flushed, given the
// old file's mode and renamed over it. A failure leaves the old file as it was and nothing beside it.
std::expected<void, std::string> replace_program_file(
    const std::filesystem::path& program, std::string_view package);

// The program file a replacement writes beside and renames over: `program` with its links resolved, when it
// is a regular file.
std::expected<std::filesystem::path, std::string> replaceable_program_file(
    const std::filesystem::path& program);

// The same with a staged file that holds the new program already, written beside the program's resolved file.
std::expected<void, std::string> replace_program_file(
    const std::filesystem::path& program, StagedFile& staged);

} // namespace moldura::updater
