#pragma once

// Resolving capabilities into the command tables of the access authority. A build step runs this and writes
// the result out as constant data (ResolvedCommandData); the running program only compiles that data.

#include <moldura/permissions.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {

// Who may call what: the windows and web views (by label pattern) and the pages (local, or remote by address
// pattern) that receive the permissions.
struct Capability {
    std::string identifier {};
    std::string description {};
    std::vector<std::string> windows {};
    std::vector<std::string> webviews {};
    bool local = true;
    std::vector<std::string> remote_urls {};
    std::vector<std::string> permissions {};
    bool operator==(const Capability&) const = default;
};

// The capability file: an object with "identifier", "windows" and "permissions" (arrays of strings), and
// optionally "description", "webviews", "local" (true when absent) and "remote" (an array of address
// patterns).
std::expected<Capability, std::string> parse_capability(std::string_view json_text);

// What a permission reference allows and denies, as full command names, in the order reached.
struct Designation {
    std::vector<std::string> allowed {};
    std::vector<std::string> denied {};
};

struct ResolutionError {
    enum class Kind {
        MalformedReference,
        UnknownManifest,
        UnknownPermission,
        PermissionCycle,
        DuplicateManifest,
        InvalidPattern
    };
    Kind kind;
    std::string message {};
};

std::expected<Designation, ResolutionError> designate(
    const ManifestTable& manifests, std::string_view reference);

// Each capability's permissions in order; a command reached several times by one capability gets one entry of
// that capability. Patterns are compiled here, so a pattern that would not compile in the program fails here.
std::expected<PermissionData, ResolutionError> resolve_permissions(
    std::span<const PermissionManifest> manifests, std::span<const Capability> capabilities);

} // namespace moldura
